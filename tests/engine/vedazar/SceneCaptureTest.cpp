/*
 * Renders one layer of a scene to a stereo source with captureShepardScene and checks its samples,
 * name, provenance text, cancelling and progress. Two further groups check validateSceneCapture,
 * which writes a finite version of one layer into an output struct, and clampLayerEnd, which
 * limits a layer's end and exit fade in place. Captures take their length from the scene's
 * timeline: a layer starting at 3 s and captured to 8 s gives 5 s of audio. Refused captures
 * return null, while refused validations return a message and leave the output as it was. The
 * small helpers build scenes, curves and a noise texture, with fixed seeds where random values are
 * used.
 */
#include "engine/vedazar/SceneCapture.h"

#include "engine/vedazar/CurveRepeat.h"
#include "engine/vedazar/ShepardTexture.h"
#include "settings/SettingsSanitiser.h"
#include "settings/ShepardSceneTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using zunor::CurvePoints;
using zunor::LayerSettings;
using zunor::ShepardScene;
using zunor::ShepardSourceMode;

// NaN compares false with any bound, so a range check that merely rejects values below 1 or above
// 30 would let it through. It is therefore listed beside the out-of-range lengths.
constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

// The layer number indexes the array unchecked, so it must be valid here; tests of bad layer
// numbers pass them to capture() instead. The source mode stays at its default, which the
// provenance test reads back as mode 0.
ShepardScene sceneWithToneLayer (int layer, float startSeconds = 0.0f)
{
    ShepardScene scene;
    auto& l = scene.layers[static_cast<size_t> (layer)];
    l.enabled = true;
    l.startSeconds = startSeconds;
    return scene;
}

// Passes null for both the cancel flag and the progress value, and an empty callback, so these
// captures also cover running without any of the three.
std::shared_ptr<zunor::SourceAudio> capture (const ShepardScene& scene, int layer, double seconds, bool pitchBaked = true)
{
    return zunor::captureShepardScene (scene, layer, seconds, nullptr, nullptr, pitchBaked, {});
}

// Seeded noise from -1 to 1, so the texture input is the same on every run. The result is a
// pointer that callers compare with null before relying on it.
std::shared_ptr<const zunor::ShepardTexture> makeTexture()
{
    zunor::SourceAudio source;
    source.buffer.setSize (2, 24000);
    juce::Random random (11);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.buffer.getNumSamples(); ++i)
            source.buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    return zunor::prepareShepardTexture (source, nullptr, nullptr, false, false, false);
}

// Compares bit patterns, which is stricter than ==: 0.0 and -0.0 count as different. The size
// check must come first, as it keeps memcmp inside both buffers.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;

    return true;
}

// Spaces x evenly from 0 to exactly 1 and draws y from the given generator. It needs at least two
// points, since one would divide 0 by 0.
CurvePoints randomCurve (int points, juce::Random& random)
{
    CurvePoints curve;

    for (int i = 0; i < points; ++i)
        curve.push_back ({ static_cast<float> (i) / static_cast<float> (points - 1), random.nextFloat(), 1, 0.0f });

    return curve;
}

TEST (SceneCaptureTest, CaptureRunsFromTheLayerStartAndFadesToSilence)
{
    const auto scene = sceneWithToneLayer (2, 3.0f);
    const auto source = capture (scene, 2, 8.0);
    ASSERT_NE (source, nullptr);

    EXPECT_EQ (source->sampleRate, 48000.0);
    ASSERT_EQ (source->buffer.getNumChannels(), 2);
    ASSERT_EQ (source->buffer.getNumSamples(), 240000);
    // The measured range ends at frame 200000, well before the closing fade, so the level is that
    // of the unfaded voice.
    EXPECT_GT (source->buffer.getRMSLevel (0, 0, 200000), 1.0e-4f);
    EXPECT_EQ (source->buffer.getSample (0, 239999), 0.0f);
    EXPECT_EQ (source->buffer.getSample (1, 239999), 0.0f);
    EXPECT_NE (source->id, 0);

    // A longer capture holds the unfaded voice: the shorter one is that voice
    // times the linear 18 ms fade, bit for bit.
    const auto longer = capture (scene, 2, 8.5);
    ASSERT_NE (longer, nullptr);
    const auto n = 240000;

    // 18 ms at 48 kHz is 864 frames. The gain reaches 0 at the last frame, is 0.5 at frame n - 433
    // and clamps to 1 up to n - 865, so starting at n - 1000 also covers the corner where the fade
    // begins. The longer capture has 264000 frames and its own fade starts far beyond n.
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = n - 1000; i < n; ++i)
        {
            const auto fade = static_cast<float> (std::clamp ((n - i - 1) / (0.018 * 48000.0), 0.0, 1.0));
            ASSERT_EQ (source->buffer.getSample (ch, i), longer->buffer.getSample (ch, i) * fade) << "frame " << i;
        }

        // Spot-checks the body ahead of the fade, where both captures must agree without any gain
        // applied.
        for (int i = 0; i < n - 864; i += 997)
            ASSERT_EQ (source->buffer.getSample (ch, i), longer->buffer.getSample (ch, i));
    }

    // Deterministic: the same request gives the same audio and a new identity.
    const auto again = capture (scene, 2, 8.0);
    EXPECT_TRUE (identical (again->buffer, source->buffer));
    EXPECT_NE (again->id, source->id);
}

TEST (SceneCaptureTest, BadRequestsGiveNoSource)
{
    const auto scene = sceneWithToneLayer (0, 7.99f);
    auto textured = sceneWithToneLayer (1);
    textured.modes[1] = ShepardSourceMode::Granular;

    EXPECT_EQ (capture (scene, 0, 8.0), nullptr);   // 0.01 s left
    EXPECT_EQ (capture (scene, -1, 10.0), nullptr);
    EXPECT_EQ (capture (scene, 8, 10.0), nullptr);
    EXPECT_EQ (capture (textured, 1, 5.0), nullptr); // no texture

    // Lengths just outside 1 to 30 s. The limits themselves are accepted: other tests here capture
    // 1.0 s, and 30.0 s gets past the length check in the curve test below.
    for (auto seconds : { 0.999, 30.001, nan, std::numeric_limits<double>::infinity() })
        EXPECT_EQ (capture (sceneWithToneLayer (0), 0, seconds), nullptr) << seconds;

    // The same layer with 0.04 s left is accepted, so the refusal at 0.01 s comes from the short
    // remainder and not from the late start.
    ASSERT_NE (capture (scene, 0, 8.03), nullptr);
}

TEST (SceneCaptureTest, CaptureIsNamedAfterItsToneOrSource)
{
    auto scene = sceneWithToneLayer (0);
    scene.tones[0].timbre = 8;
    EXPECT_EQ (capture (scene, 0, 1.0)->sourceName, "Vedazar / Bells");

    scene.tones[0].timbre = 0;
    EXPECT_EQ (capture (scene, 0, 1.0)->sourceName, "Vedazar / Pure");

    scene.tones[0].timbre = 3;
    EXPECT_EQ (capture (scene, 0, 1.0)->sourceName, "Vedazar / Hollow pulse");

    // Outside tone mode the name no longer follows the timbre. No source is set for the layer yet,
    // so the fallback name is expected.
    scene.modes[0] = ShepardSourceMode::Granular;
    scene.textures[0] = makeTexture();
    ASSERT_NE (scene.textures[0], nullptr);
    EXPECT_EQ (capture (scene, 0, 1.0)->sourceName, "Vedazar / imported sustain");

    scene.modes[0] = ShepardSourceMode::Spectral;
    // This source carries a name and provenance but is given no samples; the texture set for the
    // granular step is still in place when the spectral capture runs.
    scene.sources[0] = std::make_shared<zunor::SourceAudio>();
    scene.sources[0]->sourceName = "Rain on glass";
    scene.sources[0]->provenanceJson = "{\"generator\":\"recording\"}";
    const auto spectral = capture (scene, 0, 1.0);
    EXPECT_EQ (spectral->sourceName, "Vedazar / Rain on glass");

    const auto provenance = juce::JSON::parse (spectral->provenanceJson);
    // The source's own provenance is nested as a string, not as an object, so its text survives
    // unchanged and needs a second parse to be read.
    EXPECT_EQ (provenance["source"].toString(), "{\"generator\":\"recording\"}");
    EXPECT_EQ (static_cast<int> (provenance["mode"]), 2);
}

TEST (SceneCaptureTest, ProvenanceRecordsTheCaptureAndTheScene)
{
    auto scene = sceneWithToneLayer (4);
    scene.tones[4].centre = 523.25f;
    const auto source = capture (scene, 4, 2.0, false);
    ASSERT_NE (source, nullptr);

    const auto& text = source->provenanceJson;
    EXPECT_FALSE (text.containsChar ('\n'));

    // The settings reader must accept the text, or a saved capture could not be restored with its
    // provenance.
    juce::String normalised;
    ASSERT_TRUE (zunor::parseSourceProvenance (text, normalised).wasOk());

    const auto provenance = juce::JSON::parse (text);
    EXPECT_EQ (provenance["generator"].toString(), "zunor-shepard-scene-2");
    EXPECT_EQ (provenance["source"].toString(), "original-procedural-synthesis");
    EXPECT_EQ (static_cast<int> (provenance["mode"]), 0);
    // The type is checked as well as the value, because the cast to bool would also accept a
    // numeric 0.
    EXPECT_TRUE (provenance["effectsBaked"].isBool());
    EXPECT_FALSE (static_cast<bool> (provenance["effectsBaked"]));
    EXPECT_FALSE (static_cast<bool> (provenance["layerPitchBaked"]));

    // The order of the keys is part of the format. A missing key fails too: indexOf then returns
    // -1, which is never greater than the previous position, even for the first key.
    const auto keys = { "\"generator\"", "\"source\"", "\"mode\"", "\"effectsBaked\"", "\"layerPitchBaked\"", "\"sceneControls\"" };
    int previous = -1;

    for (const auto* key : keys)
    {
        const auto at = text.indexOf (key);
        EXPECT_GT (at, previous) << key;
        previous = at;
    }

    const auto tree = juce::ValueTree::fromXml (provenance["sceneControls"].toString());
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "SHEPARD_SCENE");
    // The scene is recorded in its sanitised form, so the expected tree goes through the sanitiser
    // as well. Comparing XML text also pins the order of properties.
    EXPECT_EQ (tree.toXmlString(), zunor::shepardSceneToValueTree (zunor::sanitiseShepardScene (scene)).toXmlString());

    EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (capture (scene, 4, 2.0, true)->provenanceJson)["layerPitchBaked"]));
}

TEST (SceneCaptureTest, OversizedSceneIsLeftOutOfTheProvenance)
{
    // Long curves make the scene tree far larger than the provenance reader's
    // 128 KB; the capture must stay restorable.
    auto scene = sceneWithToneLayer (0);
    juce::Random random (5);
    scene.curve = randomCurve (1024, random);

    for (auto& layer : scene.layers)
    {
        layer.curve = randomCurve (1024, random);
        layer.gainCurve = { false, randomCurve (1024, random) };
    }

    // Confirms the premise: 131072 bytes is 128 KB. If the tree became smaller than that, the
    // missing scene below would no longer show the size rule at work.
    ASSERT_GT (zunor::shepardSceneToValueTree (zunor::sanitiseShepardScene (scene)).toXmlString().getNumBytesAsUTF8(), 131072u);

    const auto source = capture (scene, 0, 1.0);
    ASSERT_NE (source, nullptr);

    juce::String normalised;
    ASSERT_TRUE (zunor::parseSourceProvenance (source->provenanceJson, normalised).wasOk());

    const auto provenance = juce::JSON::parse (source->provenanceJson);
    EXPECT_EQ (provenance["generator"].toString(), "zunor-shepard-scene-2");
    EXPECT_EQ (provenance["source"].toString(), "original-procedural-synthesis");
    // Just the scene is dropped. The other fields stay, and the key is absent rather than present
    // with an empty or cut-off tree.
    EXPECT_TRUE (provenance.hasProperty ("layerPitchBaked"));
    EXPECT_FALSE (provenance.hasProperty ("sceneControls"));
}

TEST (SceneCaptureTest, LayerPitchIsLeftOutUnlessBaked)
{
    auto raised = sceneWithToneLayer (0);
    raised.layers[0].octave = 1;
    raised.layers[0].pitch = 3.0f;
    const auto plain = sceneWithToneLayer (0);

    const auto unbaked = capture (raised, 0, 1.5, false);
    const auto baked = capture (raised, 0, 1.5, true);

    // With pitch left out, the raised layer must match the plain one bit for bit. The next check
    // shows that the raise does change the audio when baked, so this match is not trivial.
    EXPECT_TRUE (identical (unbaked->buffer, capture (plain, 0, 1.5, false)->buffer));
    EXPECT_FALSE (identical (baked->buffer, unbaked->buffer));
}

TEST (SceneCaptureTest, CancelAndProgress)
{
    const auto scene = sceneWithToneLayer (0);

    std::atomic<bool> cancel { true };
    EXPECT_EQ (zunor::captureShepardScene (scene, 0, 2.0, &cancel, nullptr, true, {}), nullptr);

    // Cancelling part-way drops the capture.
    cancel = false;
    // The tenth progress call sets the flag, and the count must stay at 10: the flag has to be
    // read before another block is reported.
    int calls = 0;
    EXPECT_EQ (zunor::captureShepardScene (scene, 0, 2.0, &cancel, nullptr, true, [&] (float) { if (++calls == 10) cancel = true; }),
               nullptr);
    EXPECT_EQ (calls, 10);

    std::atomic<float> progress { -1.0f };
    std::vector<float> reported;
    const auto source = zunor::captureShepardScene (scene, 0, 2.0, nullptr, &progress, true, [&] (float p) { reported.push_back (p); });
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (progress.load(), 1.0f);
    // One report per block of 1024 frames, rounded up: 96000 / 1024 = 93.75, so 94 calls. The
    // reports start at 0 and stay below 1; completion shows in the atomic value, which ends at
    // exactly 1.
    ASSERT_EQ (reported.size(), static_cast<size_t> ((96000 + 1023) / 1024));
    EXPECT_EQ (reported.front(), 0.0f);
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));
    EXPECT_LT (reported.back(), 1.0f);
}

//==============================================================================
TEST (SceneCaptureValidationTest, RefusesBadRequestsWithoutTouchingTheOutput)
{
    ShepardScene scene;
    scene.layers[3].startSeconds = 7.99f;

    struct Case
    {
        int layer;
        double seconds;
        const char* message;
    };

    for (const auto& c : { Case { -1, 8.0, "Invalid scene capture request." },
                           Case { 8, 8.0, "Invalid scene capture request." },
                           Case { 0, 0.5, "Invalid scene capture request." },
                           Case { 0, 30.5, "Invalid scene capture request." },
                           Case { 0, nan, "Invalid scene capture request." },
                           Case { 3, 8.0, "A scene layer begins after the finite Zunor ends." } })
    {
        // The gain of 4.5 is a marker. A refused request must not write to the output, so it has
        // to read back unchanged.
        LayerSettings output;
        output.gain = 4.5f;
        const auto result = zunor::validateSceneCapture (scene, c.layer, c.seconds, output, true);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.layer << " " << c.seconds;
        EXPECT_EQ (output.gain, 4.5f);
    }
}

TEST (SceneCaptureValidationTest, BuildsTheFiniteLayer)
{
    ShepardScene scene;
    scene.duration = 4.0;
    scene.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    scene.space = 0.4f;
    scene.width = 0.3f;
    scene.brightness = 0.2f;
    scene.motion = 0.9f;
    scene.pitch = 7.0f;

    auto& l = scene.layers[1];
    l.startSeconds = 1.0f;
    // Lies beyond the 10 s capture on purpose; the finite layer must end at 10.
    l.endSeconds = 25.0f;
    l.octave = 1;
    l.pitch = 2.0f;
    l.engine = 1;
    l.curveLinked = true;
    // Three kinds of curve are covered: this one is linked and keeps its two points, the density
    // curve is unlinked and gets repeated, and the drive curve is repeated through its own struct.
    l.pitchCurve = { true, { { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 0.3f, 0, 0.0f } } };
    l.densityCurve = { false, { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } } };
    l.drive.linked = false;
    l.drive.curve = { { 0.0f, 0.2f, 1, 0.0f }, { 0.5f, 0.8f, 0, 0.0f }, { 1.0f, 0.2f, 0, 0.0f } };
    // Linked amounts must be replaced by the scene's values set above, with the links then
    // cleared, so that the finished layer no longer depends on the scene.
    l.spaceLinked = l.widthLinked = l.brightnessLinked = l.motionLinked = l.pitchRiseLinked = true;
    l.sustainEnabled = true;
    l.trimStart = 0.2f;
    l.trimEnd = 0.6f;
    l.reverse = true;
    l.linkedCycles = { true, true, 2.0f, 0.25f, 3.0f, 0.5f };

    LayerSettings output;
    ASSERT_TRUE (zunor::validateSceneCapture (scene, 1, 10.0, output, false).wasOk());

    // Cycle of 4 s at ratio 2: period 2 s, phase 0.25 + 1 / 2 = 0.75; take 9 s.
    CurvePoints expected;
    ASSERT_TRUE (zunor::repeatCurveForTake (expected, scene.curve, 9.0, 2.0, 0.75).wasOk());
    ASSERT_EQ (output.curve.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (output.curve[i].x, expected[i].x);
        EXPECT_EQ (output.curve[i].y, expected[i].y);
    }

    // The repeated scene curve now lives in the layer itself. A link left on would refer back to
    // the scene's single-cycle curve.
    EXPECT_FALSE (output.curveLinked);
    EXPECT_TRUE (output.pitchCurve.linked); // follows the unrolled layer curve
    EXPECT_EQ (output.pitchCurve.curve.size(), 2u);
    ASSERT_TRUE (zunor::repeatCurveForTake (expected, l.densityCurve.curve, 9.0, 2.0, 0.75).wasOk());
    EXPECT_EQ (output.densityCurve.curve.size(), expected.size());
    ASSERT_TRUE (zunor::repeatCurveForTake (expected, l.drive.curve, 9.0, 2.0, 0.75).wasOk());
    EXPECT_EQ (output.drive.curve.size(), expected.size());
    // 9 s at a 2 s period is 4.5 cycles. More than nine points from a three-point curve shows that
    // the size comparison above was made against a repeated curve, not a plain copy.
    EXPECT_GT (expected.size(), 9u);

    EXPECT_EQ (output.space.amount, 0.4f);
    EXPECT_EQ (output.width.amount, 0.3f);
    EXPECT_EQ (output.brightness, 0.2f);
    EXPECT_EQ (output.motion, 0.9f);
    EXPECT_FALSE (output.spaceLinked || output.widthLinked || output.brightnessLinked || output.motionLinked
                  || output.pitchRiseLinked);

    EXPECT_EQ (output.engine, 4);
    // The last argument was false, so the layer's octave and pitch and the scene's pitch must all
    // be left out of the result.
    EXPECT_EQ (output.pitch, 0.0f);
    EXPECT_EQ (output.octave, 0);
    EXPECT_EQ (output.pitchRise, 0.0f);
    // Sustain, trim, reverse and the linked cycles return to neutral values, although the layer
    // set each of them. The cycles are already written out in the repeated curves, so keeping them
    // linked would apply them twice.
    EXPECT_FALSE (output.sustainEnabled);
    EXPECT_EQ (output.trimStart, 0.0f);
    EXPECT_EQ (output.trimEnd, 1.0f);
    EXPECT_FALSE (output.reverse);
    EXPECT_FALSE (output.linkedCycles.modulationLinked || output.linkedCycles.travelLinked);
    EXPECT_EQ (output.linkedCycles.modulationRatio, 1.0f);
    EXPECT_EQ (output.linkedCycles.travelPhase, 0.0f);
    EXPECT_EQ (output.endSeconds, 10.0f);
    EXPECT_EQ (output.startSeconds, 1.0f);

    // Same output struct, now with pitch baked in: the fields zeroed by the first call must be
    // written again. The rise of 7 comes from the scene's pitch, because the layer's rise is
    // linked.
    ASSERT_TRUE (zunor::validateSceneCapture (scene, 1, 10.0, output, true).wasOk());
    EXPECT_EQ (output.octave, 1);
    EXPECT_EQ (output.pitch, 2.0f);
    EXPECT_EQ (output.pitchRise, 7.0f);
}

TEST (SceneCaptureValidationTest, CurvesThatCannotUnrollFailAndLeaveTheOutput)
{
    // A 0.125 s period over a 30 s take: 240 cycles of a five-point curve.
    ShepardScene scene;
    scene.duration = 1.0;
    auto& l = scene.layers[0];
    l.linkedCycles.modulationLinked = true;
    l.linkedCycles.modulationRatio = 8.0f;
    l.curveLinked = false;
    // Five points over 240 cycles make 1200, past the limit of 1024. The first and last heights
    // differ, 0 against 0.4, so neighbouring cycles cannot share a point; sharing would need just
    // 961 and fit.
    l.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 0.25f, 1.0f, 0, 0.0f }, { 0.5f, 0.2f, 0, 0.0f }, { 0.75f, 0.9f, 0, 0.0f }, { 1.0f, 0.4f, 0, 0.0f } };

    LayerSettings output;
    output.gain = 4.5f;
    const auto result = zunor::validateSceneCapture (scene, 0, 30.0, output, true);
    EXPECT_EQ (result.getErrorMessage(), "Repeated curves exceed 1024 editable points. Shorten the take or slow the cycle.");
    EXPECT_EQ (output.gain, 4.5f);
    // Success would have cleared this link, as in the test above, so finding it still set shows
    // that the failed call wrote nothing.
    EXPECT_TRUE (output.curveLinked);
}

TEST (SceneCaptureValidationTest, ClampLayerEnd)
{
    struct Case
    {
        float start, end, fade;
        int shape;
        double seconds;
        bool shepard;
        float wantEnd, wantFade;
        int wantShape;
    };

    const auto fnan = std::numeric_limits<float>::quiet_NaN();

    // An end at or before the start moves to start + 0.02, so 2 and 1 give 2.02. NaN or a negative
    // end gives 0 instead, without that minimum. The upper limit is applied last: 29.99 + 0.02 is
    // cut to 30, and a start of 12 in a 10 s take still ends at 10. With the shepard flag the end
    // and fade both stop at 30 whatever the take length; otherwise the end stops at the take
    // length and the fade at 120. Shapes 0 to 4 are kept and others become 0.
    for (const auto& c : { Case { 2.0f, 1.0f, 0.5f, 2, 10.0, false, 2.02f, 0.5f, 2 },
                           Case { 0.0f, fnan, fnan, 5, 10.0, false, 0.0f, 0.0f, 0 },
                           Case { 0.0f, -1.0f, -1.0f, -1, 10.0, false, 0.0f, 0.0f, 0 },
                           Case { 0.0f, 50.0f, 200.0f, 4, 10.0, false, 10.0f, 120.0f, 4 },
                           Case { 0.0f, 50.0f, 200.0f, 3, 10.0, true, 30.0f, 30.0f, 3 },
                           Case { 29.99f, 31.0f, 1.0f, 0, 10.0, true, 30.0f, 1.0f, 0 },
                           Case { 12.0f, 11.0f, 1.0f, 0, 10.0, false, 10.0f, 1.0f, 0 },
                           Case { 1.0f, 4.0f, 1.0f, 1, 10.0, false, 4.0f, 1.0f, 1 } })
    {
        LayerSettings layer;
        layer.startSeconds = c.start;
        layer.endSeconds = c.end;
        layer.exitFadeSeconds = c.fade;
        layer.exitShape = c.shape;
        zunor::clampLayerEnd (layer, c.seconds, c.shepard);
        EXPECT_EQ (layer.endSeconds, c.wantEnd) << c.start << " " << c.end;
        EXPECT_EQ (layer.exitFadeSeconds, c.wantFade) << c.fade;
        EXPECT_EQ (layer.exitShape, c.wantShape) << c.shape;
    }
}
} // namespace
