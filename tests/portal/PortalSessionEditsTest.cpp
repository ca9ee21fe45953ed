/*
 * Sends JSON commands to the portal session and checks what each edit does to the processor behind
 * it. A test may first set up a sound directly on the processor, then sends commands and reads the
 * result back from the processor. Zunor edits are read from the render settings and Vedazar edits
 * from the Shepard scene. A drag runs as begin, change, then end or cancel, while a command
 * without a phase is a whole edit in itself. Render request counts are compared before and after,
 * so each test first waits for the opening render to settle. Refused commands go through one
 * shared helper that compares the processor before and after.
 */
#include "portal/PortalSessionFixture.h"

#include "agent/LayerCurveLanes.h"

namespace zunor::portaltest
{
namespace
{
// Counts the host gestures of one parameter. The processor keeps a plain pointer to a listener, so
// a counter on the stack must be removed from the processor before it goes out of scope.
class GestureCounter final : public juce::AudioProcessorListener
{
public:
    explicit GestureCounter (int parameterIndex) : index (parameterIndex) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // The conditional binds looser than the comparison, so this adds 1 for the watched index and 0
    // for gestures on other parameters.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { begins += i == index ? 1 : 0; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { ends += i == index ? 1 : 0; }

    const int index;
    int begins = 0, ends = 0;
};

class PortalEdits : public PortalSessionTest
{
protected:
    void SetUp() override { waitForFirstRender(); }

    // Going through text reads a 64-bit count in full whether the status holds it as a string or
    // as a number. A missing property would read as 0.
    std::uint64_t requestedRenders() const
    {
        return static_cast<std::uint64_t> (processor.getRenderStatus()["requested_generation"].toString().getLargeIntValue());
    }

    // The index counts from zero while parameter ids count from one: layerGain (0) is what
    // "z1.gain" edits.
    float layerGain (int layer) const { return processor.getRenderSettings().layers[static_cast<std::size_t> (layer)].gain; }

    // The scene is converted to RenderSettings so that both branches have one type. The points are
    // returned by value, so the result outlives the local settings they were looked up in.
    CurvePoints laneOf (int layer, const char* lane, bool vedazar = false)
    {
        auto settings = vedazar ? static_cast<RenderSettings> (processor.snapshotShepardScene()) : processor.getRenderSettings();
        return *layerCurveLanes (settings.layers[static_cast<std::size_t> (layer)]).at (lane).points;
    }

    // Reads the Zunor workspace only; there is no Vedazar switch here as there is in laneOf.
    bool laneLinked (int layer, const char* lane)
    {
        auto settings = processor.getRenderSettings();
        return *layerCurveLanes (settings.layers[static_cast<std::size_t> (layer)]).at (lane).linked;
    }

    // Copies the settings, edits the copy and hands it back whole. This goes past the session, so
    // none of the command checks apply, and counts or fingerprints meant to judge a command must
    // be read after it.
    void setZunor (const std::function<void (RenderSettings&)>& edit)
    {
        auto settings = processor.getRenderSettings();
        edit (settings);
        processor.setRenderSettings (std::move (settings));
    }

    // The same round trip for the Vedazar scene, committed through its own call because it is held
    // apart from the Zunor settings.
    void setVedazar (const std::function<void (ShepardScene&)>& edit)
    {
        auto scene = processor.snapshotShepardScene();
        edit (scene);
        processor.commitShepardScene (std::move (scene));
    }

    // Every payload is refused with its sentence, leaving the sounds, the
    // histories, the render requests and the gestures as they were.
    void expectRefusals (std::initializer_list<std::pair<const char*, const char*>> cases)
    {
        for (const auto& [payload, sentence] : cases)
        {
            // The baseline is taken anew for each payload, so one that does change something fails
            // by itself and does not make the following ones fail too.
            const auto before = SoundFingerprint::of (processor);
            const auto renders = requestedRenders();
            // Compared with its earlier value instead of with false, so the helper also holds
            // while a drag is open.
            const auto wasOpen = session.hasOpenGesture();
            const auto answer = send (payload);
            // These are EXPECT checks so that the loop goes on to the remaining payloads; the
            // payload is printed to tell which one failed.
            EXPECT_FALSE (okOf (answer)) << payload;
            EXPECT_EQ (messageOf (answer), sentence) << payload;
            EXPECT_EQ (SoundFingerprint::of (processor), before) << payload;
            EXPECT_EQ (requestedRenders(), renders) << payload;
            EXPECT_EQ (session.hasOpenGesture(), wasOpen) << payload;
        }
    }
};

TEST_F (PortalEdits, AParameterDragIsOneUndoStepAndOneHostGesture)
{
    auto* gain = processor.getParameters().getParameter ("z1.gain");
    ASSERT_NE (gain, nullptr);
    GestureCounter counter (gain->getParameterIndex());
    // Added before the first begin, since a gesture that had already started would not be counted.
    processor.addListener (&counter);
    const auto original = layerGain (0);
    const auto renders = requestedRenders();

    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "begin"})")));
    // The second begin for the same id is accepted but must not open a second gesture; the count
    // of one begin below depends on it.
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "begin"})")));
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "change", "value": -10})")));
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "change", "value": -12})")));
    // The value is live during the drag: the last change, -12, has already replaced -10 in the
    // settings.
    EXPECT_FLOAT_EQ (layerGain (0), -12.0f);
    EXPECT_EQ (requestedRenders(), renders) << "no render while dragging";
    // The end carries no value, so the drag keeps the last change and only now asks for a render.
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "end"})")));
    // Removed here so that the counts cover this drag alone and not the commands without a phase
    // further down.
    processor.removeListener (&counter);

    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_GT (requestedRenders(), renders);
    EXPECT_FALSE (session.hasOpenGesture());
    EXPECT_EQ (processor.getUndoLabel(), "Portal edit");

    // If each change were its own step, this undo would stop at -10 instead of going back to the
    // gain from before the drag.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_FLOAT_EQ (layerGain (0), original) << "the whole drag was one step";

    // Two steps without a phase are two undo steps.
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "value": -20})")));
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "value": -30})")));
    EXPECT_FALSE (session.hasOpenGesture());
    // One undo takes back -30 only and leaves the -20 of the first command.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_FLOAT_EQ (layerGain (0), -20.0f);
}

// The letter in front of the id picks the sound: "s3.gain" edits the Vedazar scene and "z3.gain"
// the Zunor settings, both at layers[2]. After each edit the other sound is read as well, to show
// that it did not follow.
TEST_F (PortalEdits, ParameterIdsChooseTheirWorkspace)
{
    const auto vedazarGain = processor.snapshotShepardScene().layers[2].gain;
    const auto zunorGain = layerGain (2);

    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "s3.gain", "value": -17})")));
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().layers[2].gain, -17.0f);
    EXPECT_FLOAT_EQ (layerGain (2), zunorGain);

    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z3.gain", "value": -19})")));
    EXPECT_FLOAT_EQ (layerGain (2), -19.0f);
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().layers[2].gain, -17.0f);
    // Shows that the starting gain was not already -17, in which case the checks above would have
    // passed without an edit.
    EXPECT_NE (vedazarGain, -17.0f);

    // In turn: a misspelt id, a number out of range, a number sent as text, and a change without a
    // value. Text is not converted, so "-3" is refused although the number -3 is accepted for a
    // gain.
    expectRefusals ({ { R"({"command": "parameter", "id": "z3.gian", "value": -19})", "Unknown native parameter identity" },
                      { R"({"command": "parameter", "id": "z3.gain", "value": 500})", "Value is outside the native parameter range" },
                      { R"({"command": "parameter", "id": "z3.gain", "value": "-3"})", "Value is outside the native parameter range" },
                      { R"({"command": "parameter", "id": "z3.gain", "phase": "change"})", "Value is outside the native parameter range" } });
}

// A drag on a routed field changes two things, the value and the mask that marks the field as held
// by hand, so a cancel has to restore both.
TEST_F (PortalEdits, CancelPutsBackTheValueAndTheManualMasks)
{
    // A macro route drives layer 1's level, so a hand edit marks it as held.
    setZunor ([] (RenderSettings& s)
    {
        s.performance.enabled = true;
        // The first 1 in the route names the layer counting from one, so it targets the field that
        // "z1.gain" edits.
        s.performance.routes[0][0] = { true, 1, -1, 0, -12.0f, 0.0f };
    });
    const auto original = layerGain (0);
    // The whole set of masks is kept, so the comparison after the cancel also catches a bit
    // changed for another field.
    const auto masks = processor.getRenderSettings().performance.manual;
    // The bit has to start clear, or finding it set during the drag would prove nothing.
    ASSERT_EQ (masks[0] & 1u, 0u);

    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "begin"})")));
    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "change", "value": -3})")));
    // Confirms that the drag really set the bit. Without this, a drag that left the masks alone
    // would pass the final comparison too.
    ASSERT_NE (processor.getRenderSettings().performance.manual[0] & 1u, 0u) << "the drag held the routed field";

    ASSERT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "cancel"})")));
    EXPECT_FLOAT_EQ (layerGain (0), original);
    EXPECT_EQ (processor.getRenderSettings().performance.manual, masks);
    EXPECT_FALSE (session.hasOpenGesture());
}

TEST_F (PortalEdits, AMorphOwnsSoundControlsButNotItsOwn)
{
    // Both workspaces get a morph because the payloads below reach both: some edit Zunor, while
    // "s.space", the link in workspace 1 and the group tune edit Vedazar.
    setZunor ([] (RenderSettings& s) { s.sceneMorph.enabled = true; });
    setVedazar ([] (ShepardScene& s) { s.sceneMorph.enabled = true; });

    // The values themselves would be acceptable, for example a fade of 0.1 or a tune of 2, so the
    // morph is what causes each refusal. The sentence differs with the kind of command.
    expectRefusals ({
        { R"({"command": "parameter", "id": "z1.gain", "phase": "begin"})", "Scene morph owns sound controls; recall A-D to edit" },
        { R"({"command": "parameter", "id": "s.space", "value": 0.5})", "Scene morph owns sound controls; recall A-D to edit" },
        { R"({"command": "curve", "workspace": 0, "points": [[0, 0], [1, 1]]})", "Recall a scene before editing a morph-owned curve" },
        { R"({"command": "curve.link", "workspace": 1, "owner": 0, "value": true})", "Recall a scene before linking a curve" },
        { R"({"command": "volume", "workspace": 0, "fadeIn": 0.1})", "Recall a scene before editing clip volume" },
        { R"({"command": "groupTune", "value": 2})", "Recall a scene before tuning" },
    });

    // The morph position has to stay editable while the morph is on, or the morph could not be
    // moved.
    EXPECT_TRUE (okOf (send (R"({"command": "parameter", "id": "sceneMorph.position", "value": 0.5})")));
    // The begin for this id was refused above, so no drag is open here, and the end is still
    // answered with ok.
    EXPECT_TRUE (okOf (send (R"({"command": "parameter", "id": "z1.gain", "phase": "end"})"))) << "closing is never refused";
}

TEST_F (PortalEdits, CurvePointsAreCheckedBeforeAnythingChanges)
{
    juce::String many = R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [)";

    // Builds 1025 points, one over the limit. x runs from 0/1024 to 1024/1024 in rising steps that
    // six decimals keep apart, so order and both ends are right and only the number of points is
    // at fault.
    for (int i = 0; i < 1025; ++i)
        many << (i > 0 ? "," : "") << "[" << juce::String (i / 1024.0, 6) << ", 0.5]";

    // The text must stay unchanged from here until the refusals have run, since they receive a raw
    // pointer into it.
    many << "]}";
    const auto ranges = "Curve points must be finite, ordered and within native ranges";

    // A point is x, y, then optionally shape and tension. x must rise strictly, so 0.5 twice is
    // refused; shape 4 and shape 1.5 are refused while 3 is accepted below; a tension of 1.5 is
    // too large. The first x must be 0 and the last 1, so even 0.999 fails. Owners run from 0 to 7
    // and must be numbers, lane names are case sensitive, and a missing owner means the master,
    // which has no "Pitch" lane.
    expectRefusals ({
        { many.toRawUTF8(), "Choose 2-1024 native curve points" },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0]]})", "Choose 2-1024 native curve points" },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0], [0.5, 1], [0.5, 0], [1, 0]]})", ranges },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0, 4], [1, 1]]})", ranges },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0, 1.5], [1, 1]]})", ranges },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0, 2, 1.5], [1, 1]]})", ranges },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, -0.1], [1, 1]]})", ranges },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0], [0.999, 1]]})", "Keep the curve start/end" },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0.1, 0], [1, 1]]})", "Keep the curve start/end" },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0], [1]]})", "Malformed curve point" },
        { R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0], ["1", 1]]})", "Malformed curve point" },
        { R"({"command": "curve", "owner": 8, "lane": "Pitch", "points": [[0, 0], [1, 1]]})", "Invalid curve layer" },
        { R"({"command": "curve", "owner": "2", "lane": "Pitch", "points": [[0, 0], [1, 1]]})", "Invalid curve layer" },
        { R"({"command": "curve", "owner": 0, "lane": "pitch", "points": [[0, 0], [1, 1]]})", "Unknown native curve lane" },
        { R"({"command": "curve", "lane": "Pitch", "points": [[0, 0], [1, 1]]})", "This master lane has no native curve" },
    });

    // Points of two and of four numbers may be mixed in one curve.
    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Pitch", "points": [[0, 0.2], [0.2, 0.3], [1, 1, 3, -0.5]]})")));
    const auto points = laneOf (0, "Pitch");
    // Asserted, because the next lines index into the points.
    ASSERT_EQ (points.size(), 3u);
    EXPECT_FLOAT_EQ (points[1].x, 0.2f);
    EXPECT_FLOAT_EQ (points[1].y, 0.3f);
    EXPECT_EQ (points[1].shape, 0) << "a point of two numbers is linear";
    EXPECT_FLOAT_EQ (points[1].tension, 0.0f);

    // With neither owner nor lane given, the command falls back to the master and its Evolution
    // curve.
    ASSERT_TRUE (okOf (send (R"({"command": "curve", "points": [[0, 0.4], [1, 0.4]]})")));
    EXPECT_EQ (processor.getRenderSettings().curve.size(), 2u) << "the master Evolution curve took two points";
}

// Editing a linked lane changes its points and its link together, so cancel and undo must each
// restore both.
TEST_F (PortalEdits, ACurveDragUnlinksItsLaneAndCancelBringsBothBack)
{
    // The lane must start linked, or the unlinking checked below would show nothing.
    ASSERT_TRUE (laneLinked (0, "Gain"));
    const auto before = laneOf (0, "Gain");
    const auto renders = requestedRenders();

    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Gain", "phase": "begin"})")));
    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Gain", "phase": "change", "points": [[0, 1], [1, 0]]})")));
    // The link is already broken during the drag, before any end is sent.
    EXPECT_FALSE (laneLinked (0, "Gain"));
    EXPECT_EQ (laneOf (0, "Gain").size(), 2u);

    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Gain", "phase": "cancel"})")));
    EXPECT_TRUE (laneLinked (0, "Gain"));
    EXPECT_EQ (laneOf (0, "Gain").size(), before.size());
    EXPECT_EQ (requestedRenders(), renders) << "a cancel renders nothing";
    EXPECT_FALSE (session.hasOpenGesture());

    // The same drag ended is one step with one render.
    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Gain", "phase": "begin"})")));
    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Gain", "phase": "change", "points": [[0, 1], [1, 0]]})")));
    // An end may bring points of its own. These three replace the two from the last change and are
    // what the lane keeps.
    ASSERT_TRUE (okOf (send (R"({"command": "curve", "owner": 0, "lane": "Gain", "phase": "end", "points": [[0, 1], [0.5, 0.5], [1, 0]]})")));
    // Counted from before the cancelled drag, so exactly one more also shows that the cancelled
    // drag added none.
    EXPECT_EQ (requestedRenders(), renders + 1);
    EXPECT_EQ (laneOf (0, "Gain").size(), 3u);
    // A single undo has to restore the points and the link; if unlinking were a step of its own,
    // one of them would stay changed.
    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_TRUE (laneLinked (0, "Gain"));
    EXPECT_EQ (laneOf (0, "Gain").size(), before.size());

    // Linking is a step of its own, as is a Vedazar curve, which renders nothing.
    const auto afterUndo = requestedRenders();
    ASSERT_TRUE (okOf (send (R"({"command": "curve.link", "owner": 0, "lane": "Gain", "value": false})")));
    EXPECT_FALSE (laneLinked (0, "Gain"));
    EXPECT_EQ (requestedRenders(), afterUndo + 1);
    // The master has no link to set, so the text "master" is refused as an owner, and a lane name
    // outside the table is refused for links as it is for curves.
    expectRefusals ({ { R"({"command": "curve.link", "owner": "master", "value": true})", "A layer is required" },
                      { R"({"command": "curve.link", "owner": 1, "lane": "Tilt", "value": true})", "Unknown native curve lane" } });

    ASSERT_TRUE (okOf (send (R"({"command": "curve", "workspace": 1, "owner": 1, "lane": "Echo", "points": [[0, 0], [1, 0.5]]})")));
    EXPECT_EQ (laneOf (1, "Echo", true).size(), 2u);
    // Still one more than after the undo: that one belongs to the link command, and the Vedazar
    // curve added nothing.
    EXPECT_EQ (requestedRenders(), afterUndo + 1);
    EXPECT_TRUE (processor.canUndoShepard());
}

// Fields missing from a volume command keep their value, and one bad field refuses the whole
// command.
TEST_F (PortalEdits, ClipVolumeChangesOnlyWhatItIsGiven)
{
    const auto points = processor.getRenderSettings().volume.points;

    // Without an owner the command edits the master volume.
    ASSERT_TRUE (okOf (send (R"({"command": "volume", "fadeIn": 0.25})")));
    const auto faded = processor.getRenderSettings().volume;
    EXPECT_FLOAT_EQ (faded.fadeIn, 0.25f);
    EXPECT_EQ (faded.points.size(), points.size());

    // The third payload pairs a valid fade of 0.5 with a bad shape; the fingerprint shows that the
    // fade was not applied on its own. Shapes end at 4, which is accepted below, so 5 is refused,
    // and so is the fraction 1.5. As with curves, the first and last points must sit at 0 and 1.
    expectRefusals ({
        { R"({"command": "volume", "fadeIn": 1.5})", "Fade length is normalized 0-1" },
        { R"({"command": "volume", "fadeOut": -0.1})", "Fade length is normalized 0-1" },
        { R"({"command": "volume", "fadeIn": 0.5, "inShape": 5})", "Invalid native fade shape" },
        { R"({"command": "volume", "pointShape": 1.5})", "Invalid native fade shape" },
        { R"({"command": "volume", "owner": 8, "fadeIn": 0.5})", "Invalid volume layer" },
        { R"({"command": "volume", "points": [[0, 1]]})", "Clip volume supports 2-64 points" },
        { R"({"command": "volume", "points": [[0, 1], [0.5, 2], [1, 1]]})", "Volume points must be ordered and normalized" },
        { R"({"command": "volume", "points": [[0, 1], [0.5, 1]]})", "Keep volume start/end points" },
        { R"({"command": "volume", "points": [[0, 1], [true, 1]]})", "Malformed volume point" },
    });

    const auto renders = requestedRenders();
    ASSERT_TRUE (okOf (send (R"({"command": "volume", "owner": 2, "phase": "begin"})")));
    // The first point carries a shape and a tension on purpose, to show that a volume drops them,
    // while the fade shape 4 is kept.
    ASSERT_TRUE (okOf (send (R"({"command": "volume", "owner": 2, "phase": "change", "points": [[0, 0, 2, 0.5], [1, 1]], "outShape": 4})")));
    auto layer = processor.getRenderSettings().layers[2].volume;
    ASSERT_EQ (layer.points.size(), 2u);
    EXPECT_EQ (layer.points[0].shape, 0) << "volume points keep only their position";
    EXPECT_EQ (layer.outShape, FadeShape::EqualPower);
    ASSERT_TRUE (okOf (send (R"({"command": "volume", "owner": 2, "phase": "cancel"})")));
    EXPECT_EQ (processor.getRenderSettings().layers[2].volume.outShape, FadeShape::Linear);
    // Unlike a cancelled curve drag, which leaves the count alone, this one adds exactly one
    // request.
    EXPECT_EQ (requestedRenders(), renders + 1) << "a volume cancel renders what it put back";
}

// Group tune is one edit over several layers, so a cancel must give each layer back its own pitch.
TEST_F (PortalEdits, GroupTuneMovesEveryEnabledVedazarLayer)
{
    setVedazar ([] (ShepardScene& s)
    {
        for (std::size_t i = 0; i < s.layers.size(); ++i)
        {
            // Layers 0 and 2 are enabled with pitches 0 and 2, and layer 1 is left disabled at
            // pitch 1. The different pitches let the checks below tell the layers apart.
            s.layers[i].enabled = i == 0 || i == 2;
            s.layers[i].pitch = static_cast<float> (i);
        }
    });

    expectRefusals ({ { R"({"command": "groupTune", "value": 30})", "Tune must be -24 to +24 semitones" },
                      { R"({"command": "groupTune", "phase": "change"})", "Tune must be -24 to +24 semitones" } });

    ASSERT_TRUE (okOf (send (R"({"command": "groupTune", "phase": "begin"})")));
    ASSERT_TRUE (okOf (send (R"({"command": "groupTune", "phase": "change", "value": 5})")));
    auto scene = processor.snapshotShepardScene();
    EXPECT_FLOAT_EQ (scene.layers[0].pitch, 5.0f);
    EXPECT_FLOAT_EQ (scene.layers[1].pitch, 1.0f) << "a disabled layer keeps its pitch";
    // The value is the new pitch, not an offset: layer 2 goes from 2 to 5, where adding would have
    // given 7.
    EXPECT_FLOAT_EQ (scene.layers[2].pitch, 5.0f);

    ASSERT_TRUE (okOf (send (R"({"command": "groupTune", "phase": "cancel"})")));
    scene = processor.snapshotShepardScene();
    // The two layers shared pitch 5 during the drag, yet each returns to its own start, 0 and 2.
    EXPECT_FLOAT_EQ (scene.layers[0].pitch, 0.0f);
    EXPECT_FLOAT_EQ (scene.layers[2].pitch, 2.0f);
    EXPECT_FALSE (session.hasOpenGesture());

    // A cancel with no drag open has nothing of its own to put back: the
    // pitches of an earlier drag stay where they are.
    setVedazar ([] (ShepardScene& s) { s.layers[0].pitch = 7.0f; });
    // Taken after the direct edit to 7, so that only the cancel is judged.
    const auto before = SoundFingerprint::of (processor);
    ASSERT_TRUE (okOf (send (R"({"command": "groupTune", "phase": "cancel"})")));
    EXPECT_EQ (SoundFingerprint::of (processor), before);
    // If the cancel reused the pitches of the earlier drag, this layer would be back at 0.
    EXPECT_FLOAT_EQ (processor.snapshotShepardScene().layers[0].pitch, 7.0f);
}
} // namespace
} // namespace zunor::portaltest
