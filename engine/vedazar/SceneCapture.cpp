/*
 * Turns one layer of a looping scene into a finite stereo recording, and separately into the layer
 * settings that go with it. The capture works on a sanitised copy of the scene and runs a single
 * voice sample by sample, with its modulation and travel positions tracked by two cycle followers,
 * then fades the end and attaches a name and provenance. The settings path renders nothing: it
 * writes the cyclic curves out over the take, copies linked master values into the layer and
 * bounds its end. Both paths take the length as the requested seconds minus the layer's start, so
 * a change to that rule must be made in both.
 */
#include "engine/vedazar/SceneCapture.h"

#include "engine/vedazar/CurveRepeat.h"
#include "engine/vedazar/CycleFollower.h"
#include "engine/vedazar/ShepardVoice.h"
#include "settings/SettingsSanitiser.h"
#include "settings/ShepardSceneTree.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zunor
{
namespace
{
constexpr double captureRate = 48000.0;
// At 48 kHz this is 960 frames, just above the 864 frames of the closing fade, so an accepted take
// has at least some sound at full level.
constexpr double minimumTakeSeconds = 0.02;
// 1024 frames are about 21 ms of audio, which bounds how much is rendered between two looks at the
// cancel flag.
constexpr int progressInterval = 1024;

constexpr const char* invalidRequest = "Invalid scene capture request.";
constexpr const char* layerStartsTooLate = "A scene layer begins after the finite Zunor ends.";

// Both ends are inclusive. At 48 kHz the longest take from a start of 0 is 1,440,000 frames.
bool isCaptureLength (double seconds) noexcept
{
    return std::isfinite (seconds) && seconds >= 1.0 && seconds <= 30.0;
}

// These modes cannot be captured without a texture, and they are named after their source instead
// of their timbre.
bool isTexturedMode (ShepardSourceMode mode) noexcept
{
    return mode == ShepardSourceMode::Granular || mode == ShepardSourceMode::Spectral;
}

juce::String captureSourceName (const ShepardScene& scene, size_t layer)
{
    const juce::String prefix ("Vedazar / ");

    if (! isTexturedMode (scene.modes[layer]))
    {
        // The timbre indexes the name table, so it is clamped first. Only the text before the
        // first " / " is kept, or the whole name if there is none.
        const auto timbre = std::clamp (scene.tones[layer].timbre, 0, shepardTimbreCount - 1);
        return prefix + juce::String (shepardTimbreNames[static_cast<size_t> (timbre)]).upToFirstOccurrenceOf (" / ", false, false);
    }

    if (const auto& source = scene.sources[layer])
        return prefix + source->sourceName;

    return prefix + "imported sustain";
}

juce::String writeProvenance (const ShepardScene& scene, size_t layer, bool layerPitchBaked, bool withSceneControls)
{
    auto object = std::make_unique<juce::DynamicObject>();
    const auto& source = scene.sources[layer];

    object->setProperty ("generator", "zunor-shepard-scene-2");
    // A layer without a source still gets a readable origin, so the property is present in either
    // case.
    object->setProperty ("source", source != nullptr ? source->provenanceJson : juce::String ("original-procedural-synthesis"));
    object->setProperty ("mode", static_cast<int> (scene.modes[layer]));
    object->setProperty ("effectsBaked", false);
    object->setProperty ("layerPitchBaked", layerPitchBaked);

    if (withSceneControls)
        object->setProperty ("sceneControls", shepardSceneToValueTree (scene).toXmlString());

    // The var takes over the reference-counted object. Without the release the unique_ptr would
    // delete it as well.
    return juce::JSON::toString (juce::var (object.release()), true, 15);
}

// The embedded scene can outgrow what the provenance reader accepts (a scene
// full of long curves); such a capture keeps everything but the scene so that
// it can still be restored.
juce::String captureProvenance (const ShepardScene& scene, size_t layer, bool layerPitchBaked)
{
    auto text = writeProvenance (scene, layer, layerPitchBaked, true);
    juce::String normalised;

    // The reader serves purely as a test here: its normalised text is dropped and the text as
    // written is returned.
    if (parseSourceProvenance (text, normalised).wasOk())
        return text;

    return writeProvenance (scene, layer, layerPitchBaked, false);
}

// Either receiver may be absent. The atomic is stored before the callback runs, so a callback that
// reads it sees the new value.
void reportProgress (std::atomic<float>* progress, const std::function<void (float)>& onProgress, float value)
{
    if (progress != nullptr)
        progress->store (value);

    if (onProgress)
        onProgress (value);
}

juce::Result unroll (CurvePoints& points, double take, double cycle, double phase)
{
    // The repeated curve is built apart from its input and replaces it only on success, so a
    // failure leaves the points as they were.
    CurvePoints unrolled;
    auto result = repeatCurveForTake (unrolled, points, take, cycle, phase);

    if (result.wasOk())
        points = std::move (unrolled);

    return result;
}
} // namespace

std::shared_ptr<SourceAudio> captureShepardScene (const ShepardScene& scene,
                                                  int layer,
                                                  double seconds,
                                                  const std::atomic<bool>* cancel,
                                                  std::atomic<float>* progress,
                                                  bool layerPitchBaked,
                                                  const std::function<void (float)>& onProgress)
{
    if (layer < 0 || layer >= layerSlotCount || ! isCaptureLength (seconds))
        return {};

    const auto index = static_cast<size_t> (layer);
    const auto sanitised = sanitiseShepardScene (scene);
    auto settings = sanitised.layers[index];

    // Only the local copy loses its pitch; the scene written into the provenance keeps it. The
    // link has to go too, since a linked rise stands for the scene's own pitch value.
    if (! layerPitchBaked)
    {
        settings.pitch = 0.0f;
        settings.octave = 0;
        settings.pitchRiseLinked = false;
        settings.pitchRise = 0.0f;
    }

    // A 10 s request for a layer that starts at 2 s gives 8 s, or 384,000 frames.
    const auto length = seconds - static_cast<double> (settings.startSeconds);
    const auto mode = sanitised.modes[index];
    // A Tone layer gets no texture even if its slot still holds one.
    const ShepardTexture* texture = mode == ShepardSourceMode::Tone ? nullptr : sanitised.textures[index].get();

    if (length <= minimumTakeSeconds || (isTexturedMode (mode) && texture == nullptr))
        return {};

    const auto& tone = sanitised.tones[index];
    auto voice = std::make_unique<ShepardVoice>();
    voice->prepare (captureRate);
    voice->reset (tone, settings.variationSeed, 0.0f);

    auto capture = std::make_shared<SourceAudio>();
    capture->sampleRate = captureRate;
    const auto frames = static_cast<int> (std::lrint (length * captureRate));
    capture->buffer.setSize (2, frames);
    capture->buffer.clear();

    const auto cycle = sanitised.duration;
    const auto& cycles = settings.linkedCycles;
    // The start is moved up to a whole sample: 0.48 of a sample becomes 1. It serves the linked
    // positions below.
    const auto startTime = std::ceil (static_cast<double> (settings.startSeconds) * captureRate) / captureRate;
    const auto fadeFrames = 0.018 * captureRate;
    const RenderSettings& sound = sanitised;

    CycleFollower modulation {}, travel {};
    auto* left = capture->buffer.getWritePointer (0);
    auto* right = capture->buffer.getWritePointer (1);
    std::pair<float, float> sample;

    for (int i = 0; i < frames; ++i)
    {
        if (i % progressInterval == 0)
        {
            if (cancel != nullptr && cancel->load())
                return {};

            reportProgress (progress, onProgress, static_cast<float> (i) / static_cast<float> (frames));
        }

        // Time counts from the start of the take, not of the scene, so a linked cycle must be told
        // how far it had already run.
        const auto t = i / captureRate;

        // Linked, this is the number of cycles passed before the layer starts: a start of 2 s at
        // ratio 2 over an 8 s cycle gives 0.5. Unlinked, it is the place within the current cycle,
        // so 10 s into the take gives 0.25.
        const auto modulationStart = cycles.modulationLinked
                                         ? startTime * static_cast<double> (cycles.modulationRatio) / cycle
                                         : std::fmod (t / cycle, 1.0);
        const auto q = modulation.advance (cycles.modulationLinked, cycles.modulationRatio, cycles.modulationPhase, cycle,
                                           captureRate, modulationStart, t, 1.0, 1.0);

        // The same count for travel, signed by the tone's direction. Unlinked travel follows the
        // position the voice has reached by itself.
        const auto travelStart = cycles.travelLinked
                                     ? startTime * static_cast<double> (cycles.travelRatio) * tone.direction / cycle
                                     : voice->position;
        const auto forced = travel.advance (cycles.travelLinked, cycles.travelRatio, cycles.travelPhase, cycle,
                                            captureRate, travelStart, t, tone.direction, 16.0);
        // The follower advances in both cases, but its result reaches the voice only when travel
        // is linked.
        voice->forcedPosition = cycles.travelLinked ? forced : -1.0;

        voice->renderSample (sample, texture, &settings, &sound, static_cast<float> (q), mode == ShepardSourceMode::Spectral);

        // The gain is 1 until the last 864 frames, 0.5 with 432 frames left after this one, and
        // exactly 0 on the final frame.
        const auto fade = static_cast<float> (std::clamp ((frames - i - 1) / fadeFrames, 0.0, 1.0));
        left[i] = sample.first * fade;
        right[i] = sample.second * fade;
    }

    capture->sourceName = captureSourceName (sanitised, index);
    capture->provenanceJson = captureProvenance (sanitised, index, layerPitchBaked);

    if (progress != nullptr)
        progress->store (1.0f);

    return capture;
}

juce::Result validateSceneCapture (const RenderSettings& scene,
                                   int layer,
                                   double finiteSeconds,
                                   LayerSettings& output,
                                   bool layerPitchBaked)
{
    if (layer < 0 || layer >= layerSlotCount || ! isCaptureLength (finiteSeconds))
        return juce::Result::fail (invalidRequest);

    auto captured = scene.layers[static_cast<size_t> (layer)];
    const auto take = finiteSeconds - static_cast<double> (captured.startSeconds);

    if (take <= minimumTakeSeconds)
        return juce::Result::fail (layerStartsTooLate);

    const auto& cycles = captured.linkedCycles;
    // An 8 s scene at ratio 2 has a 4 s period. With phase 0.25 and a start at 2 s, the take
    // begins at 0.25 + 0.5 = 0.75 of a cycle. Unlinked modulation begins at 0, as it does in the
    // capture.
    const auto ratio = cycles.modulationLinked ? static_cast<double> (cycles.modulationRatio) : 1.0;
    const auto period = scene.duration / ratio;
    const auto phase = cycles.modulationLinked
                           ? std::fmod (static_cast<double> (cycles.modulationPhase)
                                            + static_cast<double> (captured.startSeconds) / period,
                                        1.0)
                           : 0.0;

    // The scene's curve must be copied in before the unrolling below, which would otherwise work
    // on the layer's own unused points.
    if (captured.curveLinked)
        captured.curve = scene.curve;

    captured.curveLinked = false;

    auto result = unroll (captured.curve, take, period, phase);

    // Linked lanes keep their points untouched. After the first failure nothing more is unrolled,
    // so the error returned is the first one; the half-changed layer is a local copy.
    for (auto* lane : { &captured.gainCurve, &captured.brightnessCurve, &captured.densityCurve, &captured.pitchCurve,
                        &captured.pulseRateCurve })
        if (result.wasOk() && ! lane->linked)
            result = unroll (lane->curve, take, period, phase);

    for (auto* effect : { &captured.ember, &captured.drive, &captured.chorus, &captured.phaser, &captured.delay,
                          &captured.resonance, &captured.space, &captured.width, &captured.pulse,
                          &captured.spatialSends[0], &captured.spatialSends[1], &captured.spatialSends[2] })
        if (result.wasOk() && ! effect->linked)
            result = unroll (effect->curve, take, period, phase);

    if (result.failed())
        return result;

    if (captured.spaceLinked)
        captured.space.amount = scene.space;

    if (captured.widthLinked)
        captured.width.amount = scene.width;

    if (captured.brightnessLinked)
        captured.brightness = scene.brightness;

    if (captured.motionLinked)
        captured.motion = scene.motion;

    if (captured.pitchRiseLinked)
        captured.pitchRise = scene.pitch;

    captured.spaceLinked = false;
    captured.widthLinked = false;
    captured.brightnessLinked = false;
    captured.motionLinked = false;
    captured.pitchRiseLinked = false;

    captured.engine = 4;

    if (! layerPitchBaked)
    {
        captured.pitch = 0.0f;
        captured.octave = 0;
        captured.pitchRise = 0.0f;
    }

    captured.sustainEnabled = false;
    captured.trimStart = 0.0f;
    captured.trimEnd = 1.0f;
    captured.reverse = false;
    // The ratio and phase are already written into the unrolled curves, so keeping the cycle links
    // would apply them twice.
    captured.linkedCycles = {};

    clampLayerEnd (captured, finiteSeconds, false);
    output = std::move (captured);
    return juce::Result::ok();
}

void clampLayerEnd (LayerSettings& layer, double finiteSeconds, bool shepard) noexcept
{
    // A missing or unusable end becomes 0 and skips the bounds below, which would otherwise raise
    // it to just after the start.
    if (! std::isfinite (layer.endSeconds) || layer.endSeconds <= 0.0f)
    {
        layer.endSeconds = 0.0f;
    }
    else
    {
        // With a start of 9.99 s, an end of 5 s and a finite length of 10 s, the lower bound gives
        // 10.01 and the upper one brings it back to 10.
        const auto lower = layer.startSeconds + 0.02f;
        const auto upper = shepard ? 30.0f : static_cast<float> (std::max (finiteSeconds, 0.02));

        // The upper bound wins where the two cross.
        layer.endSeconds = std::min (std::max (layer.endSeconds, lower), upper);
    }

    const auto fadeLimit = shepard ? 30.0f : 120.0f;
    // NaN is tested for first because a clamp would let it through.
    layer.exitFadeSeconds = std::isfinite (layer.exitFadeSeconds) ? std::clamp (layer.exitFadeSeconds, 0.0f, fadeLimit) : 0.0f;

    if (layer.exitShape < 0 || layer.exitShape > 4)
        layer.exitShape = 0;
}
} // namespace zunor
