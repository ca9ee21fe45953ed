/*
 * Drives two layer processors through the same take, one sample by sample and one in runs, and
 * demands the same output bits and the same state afterwards. A table of cases supplies the
 * settings, run lengths, timing and input, chosen so that effects start, stop or glide inside runs
 * as well as between them. Two further tests first find the frame where an effect stops in the
 * sample form and then cut the runs around it. The last ones cover calls that have nothing to
 * process and check that a run allocates no memory.
 */
#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerEffects.h"

#include "LayerChainTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include "settings/ShepardScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

// The raw bits of every value a later sample of the chain reads, gathered
// from the processor; doubles and counters go in as their halves.
class StateBits
{
public:
    // Copies a value's bytes into floats so that the whole state can be compared as one list of
    // bits. A double fills two entries, and a value smaller than a float fills one whose spare
    // bytes are 0. A 6-byte type would not compile, as it is neither a multiple of 4 bytes nor
    // below 4.
    template <typename T>
    void add (const T& value)
    {
        static_assert (sizeof (T) % sizeof (float) == 0 || sizeof (T) < sizeof (float));
        float halves[(sizeof (T) + sizeof (float) - 1) / sizeof (float)] {};
        std::memcpy (halves, &value, sizeof (T));
        bits.insert (bits.end(), std::begin (halves), std::end (halves));
    }

    // Arrays go in element by element through this more specialised overload.
    template <typename T, std::size_t n>
    void add (const std::array<T, n>& values)
    {
        for (const auto& value : values)
            add (value);
    }

    std::vector<float> bits;
};

// Both processors are listed in the same order, so an entry that differs points to the same field
// in each. A field added to the processor that later samples read belongs here too, or a run could
// leave it wrong and only the tail of the main test might notice.
std::vector<float> stateOf (const zunor::LayerProcessor& p)
{
    StateBits s;
    s.add (p.sampleCounter);
    s.add (static_cast<float> (p.firstSample));
    s.add (p.lanes);

    for (const auto& cache : p.decibelCaches)
    {
        s.add (cache.decibelBits);
        s.add (cache.gain);
    }

    s.add (p.svfA1);
    s.add (p.svfA2);
    s.add (p.svfA3);
    s.add (p.svfGain);
    s.add (p.svfS1);
    s.add (p.svfS2);
    s.add (p.toneLowPass1);
    s.add (p.toneLowPass2);
    s.add (p.toneCoefficient);
    s.add (p.dcPole);
    s.add (p.dcInput);
    s.add (p.dcOutput);
    s.add (p.echoToneCoefficient);
    s.add (p.echoToneState);
    // Values still waiting to be worked out count as state along with their flags: a run must
    // leave the same work undone as the sample form does.
    s.add (p.pendingEchoToneHz);
    s.add (static_cast<float> (p.echoToneCoefficientPending));
    s.add (p.emberLowState);
    s.add (p.emberHighState);
    s.add (p.bloomState);
    s.add (p.bandEnvelopes);
    s.add (p.distortionLowPass1);
    s.add (p.distortionLowPass2);
    s.add (static_cast<float> (p.distortionActive));

    for (const auto& coefficients : p.phaserCoefficients)
        s.add (coefficients);

    s.add (p.pendingPhaserPhase);
    s.add (static_cast<float> (p.phaserCoefficientsPending));

    for (const auto& states : p.phaserStates)
        s.add (states);

    s.add (p.phaserFeedbackSample);
    s.add (p.levelEnvelope);
    s.add (p.chorusPhase);
    s.add (p.phaserPhase);
    s.add (static_cast<float> (p.chorusRateMoved));
    s.add (static_cast<float> (p.phaserRateMoved));
    s.add (p.pulsePhase.cycles);
    s.add (p.pulsePhase.fraction);
    s.add (static_cast<float> (p.resonatorActive));
    s.add (p.motion.lastBlock);
    s.add (p.motion.smoothingFactor);
    s.add (p.motion.targets);
    s.add (p.motion.outputs);
    s.add (static_cast<float> (p.reverb.firstSample));
    s.add (p.inputPeak);
    s.add (p.outputPeak);
    return s.bits;
}

// One hostile way of driving the chain: the settings, the call's arguments,
// the lengths of the runs (taken in turn), and what the frames carry.
struct RunCase
{
    // The cases below fill these fields by position, so a new field belongs at the end. Put in the
    // middle, it would shift the values of the longer lists.
    std::string name;
    std::function<void (zunor::RenderSettings&)> setUp;
    // The list starts over when it runs out, and the last run is cut short where the take ends.
    std::vector<int> runLengths;
    bool cyclic = false;
    bool release = false;
    bool applyVolumeEnvelopes = true;
    // Without positions the sample form is given -1 and the run form a null pointer, and the two
    // must mean the same.
    bool positions = false;
    bool hostileInput = false;
    // Both processors are reset before every fifth run, at the same frame.
    bool resets = false;
    // From the middle of the take on, the time is 3 seconds later than the frame count gives.
    bool timeJump = false;
    std::size_t layerIndex = 0;
    double startTime = 0.0;
    zunor::LayerTimingOverride timing {};
    std::size_t frames = 12000;
    // Lanes the case must carry across the effect threshold inside a run.
    std::vector<zunor::LayerLane> crossing {};
    // Settings moved from the first run at or past the middle of the take on.
    std::function<void (zunor::RenderSettings&)> changeMidway {};
};

// Replaces the settings it is given entirely, so what a case changes for itself has to come after
// this call.
void everyEffect (zunor::RenderSettings& settings)
{
    settings = zunor::test::everyEffectSettings();
}

// Every effect with nothing that moves a lane once it has glided to its
// target (no matrix, no curve depths, a plain pulse), so that the lanes
// settle; then curves of their own for the gain and the resonator's pitch,
// a chorus rate of its own and volumes that move, which still move each
// frame's gains and pitch.
void settlingEffects (zunor::RenderSettings& settings)
{
    settings = zunor::test::everyEffectSettings();
    settings.modulation.enabled = false;
    auto& layer = settings.layers[0];
    layer.pulse.modulation = 0.0f;
    layer.pulsePattern.enabled = false;
    layer.chorusRate = 0.6f;
    layer.gainCurve.linked = false;
    layer.gainCurve.curve = { { 0.0f, 0.2f, 0, 0.0f }, { 0.3f, 1.0f, 0, 0.0f }, { 0.5f, 0.4f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } };
    layer.pitchCurve.linked = false;
    layer.pitchCurve.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 0.4f, 1.0f, 0, 0.0f }, { 1.0f, 0.3f, 0, 0.0f } };
    layer.pitchRise = 5.0f;
    layer.volume.points = { { 0.0f, 0.5f, 0, 0.0f }, { 0.35f, 1.0f, 0, 0.0f }, { 1.0f, 0.6f, 0, 0.0f } };
    settings.volume.points = { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 0.3f, 0, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } };
}

// Gives each layer the same tone and turns it on, so a case can process any layer index. The
// matrix routes 0 and 1 are taken here, and cases that add routes after this call start at 2.
void toneSlots (zunor::RenderSettings& settings)
{
    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        zunor::ShepardSettings tone;
        tone.pulse = 0.4f;
        tone.ember = 0.5f;
        tone.space = 0.5f;
        settings.layers[i].enabled = true;
        zunor::applyToneLayer (settings.layers[i], tone);
    }

    settings.modulation.enabled = true;
    settings.modulation.routes[0] = { true, 0xff, -1, 2, 0, 0.1f, true };
    settings.modulation.routes[1] = { true, 0xff, -1, 5, 2, 0.3f, true };
}

// A fast LFO swings the given destination across zero, so the clamped lane
// falls to exactly 0 and rises again inside runs.
void swingAcrossZero (zunor::RenderSettings& settings, std::int32_t destination, std::size_t route)
{
    // At 9 Hz the 0.25 second take sees a little over two swings, and the 0.5 ms of smoothing is
    // short against them. The calls share one LFO but need a route each, since a second call with
    // the same route would replace the first destination.
    settings.modulation.enabled = true;
    settings.modulation.smoothingMs = 0.5f;
    settings.modulation.lfos[1].hz = 9.0f;
    settings.modulation.routes[route] = { true, 0xff, -1, 3, destination, 0.4f, true };
}

// The lengths lie just below, on and just above 64 and 128, with a few tiny ones between. They add
// up to 629 frames, so over a take the runs start at ever different offsets.
const std::vector<int> awkwardRuns { 1, 64, 63, 65, 7, 130, 2, 64, 33, 200 };

// Lists the cases as name, setup, run lengths and then the optional fields in the order of
// RunCase. A case that needs a late field, such as the midway change, has to spell out the earlier
// ones, mostly at their defaults.
std::vector<RunCase> runCases()
{
    return {
        { "every effect, awkward run lengths", everyEffect, awkwardRuns },
        { "every effect, cyclic with positions, non-finite input", everyEffect, { 64, 17, 64, 1 }, true, false, true, true, true },
        { "tone slots, cyclic, resets between runs", toneSlots, { 64 }, true, false, true, true, false, true },
        { "tone slots, layer 3 working out its own cycle position", toneSlots, { 64, 5 }, true, false, true, false, false, false, false, 3 },
        // The pulse gates worked out ahead of a piece's control, and the
        // sound's volume read at the cycle position where it moves.
        { "tone slots, cyclic: a triangle pulse with a stereo phase under a moving sound volume",
          [] (zunor::RenderSettings& s)
          {
              toneSlots (s);
              s.layers[0].pulseShape = 1;
              s.layers[0].pulseStereoPhase = 0.25f;
              s.layers[0].pulseStartHz = 7.0f;
              s.volume.points = { { 0.0f, 1.0f, 0, 0.0f }, { 0.4f, 0.2f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } };
          },
          awkwardRuns, true, false, true, true, false, true },
        { "tone slots, cyclic: gate-shaped and patterned pulses, which the piece leaves to each frame",
          [] (zunor::RenderSettings& s)
          {
              // Layer 0 gets the gate-shaped pulse and layer 1 the patterned one, while the case
              // itself processes layer 1.
              toneSlots (s);
              s.layers[0].pulseShape = 2;
              s.layers[0].pulseWidth = 0.3f;
              s.layers[1].pulsePattern.enabled = true;
          },
          awkwardRuns, true, false, true, false, false, false, false, 1 },
        // With the matrix off the pulse's lanes come to rest, and a piece
        // works out its gains from the depths they hold; a moved amount
        // glides, and a curve or a stereo phase leaves them to each frame.
        { "tone slots, cyclic, the matrix off: resting pulse depths, trimmed, then a moved amount",
          [] (zunor::RenderSettings& s)
          {
              toneSlots (s);
              s.modulation.enabled = false;
              s.layers[0].pulse.leftDb = -3.0f;
              s.layers[0].pulse.rightDb = -60.0f;
              s.layers[0].pulseShape = 1;
          },
          awkwardRuns, true, false, true, true, false, false, false, 0, 0.0, {}, 12000, {},
          [] (zunor::RenderSettings& s)
          {
              // Both values move at once between two runs, so the lanes that had come to rest have
              // to start gliding again and settle anew.
              s.layers[0].pulse.amount = 0.8f;
              s.layers[0].pulse.rightDb = 2.0f;
          } },
        // With no depth the piece reads no gate and only steps the phase,
        // which the gate reads once an amount comes in.
        { "tone slots, cyclic, the matrix off: a pulse with no depth, then an amount brought in",
          [] (zunor::RenderSettings& s)
          {
              toneSlots (s);
              s.modulation.enabled = false;
              s.layers[0].pulse.amount = 0.0f;
          },
          awkwardRuns, true, false, true, true, false, false, false, 0, 0.0, {}, 12000, {},
          [] (zunor::RenderSettings& s) { s.layers[0].pulse.amount = 0.6f; } },
        { "tone slots, cyclic, the matrix off: pulse depths following a curve, then a stereo phase",
          [] (zunor::RenderSettings& s)
          {
              toneSlots (s);
              s.modulation.enabled = false;
              s.layers[0].pulse.modulation = 0.7f;
          },
          { 64, 64, 3 }, true, false, true, true, false, false, false, 0, 0.0, {}, 12000, {},
          [] (zunor::RenderSettings& s)
          {
              // Taking the curve away lets the depths come to rest, but the stereo phase arrives
              // with the same change, so one reason for working frame by frame gives way to
              // another.
              s.layers[0].pulse.modulation = 0.0f;
              s.layers[0].pulseStereoPhase = 0.3f;
          } },
        // The gain curve's lane gliding after a steep curve while the
        // lanes beside it rest, and once they move.
        { "tone slots, cyclic: the gain curve gliding after a steep layer curve, then a moved pulse width",
          [] (zunor::RenderSettings& s)
          {
              toneSlots (s);
              s.layers[0].curve = { { 0.0f, 0.0f, 0, 0.0f }, { 0.2f, 1.0f, 0, 0.0f }, { 0.25f, 0.1f, 0, 0.0f },
                                    { 0.6f, 0.9f, 0, 0.0f }, { 0.62f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
          },
          awkwardRuns, true, false, true, true, false, false, false, 0, 0.0, {}, 12000, {},
          [] (zunor::RenderSettings& s) { s.layers[0].pulseWidth = 0.2f; } },
        { "space send and distortion crossing the threshold",
          [] (zunor::RenderSettings& s)
          {
              // With both amounts at 0 the routes alone lift the two lanes, so they fall back
              // under the threshold whenever the swing goes low. The routes take slots of their
              // own, 2 and 3.
              everyEffect (s);
              s.layers[0].space.amount = 0.0f;
              s.layers[0].drive.amount = 0.0f;
              swingAcrossZero (s, 9, 2);
              swingAcrossZero (s, 5, 3);
          },
          { 64, 31 }, false, false, true, false, false, false, false, 0, 0.0, {}, 12000,
          { zunor::laneSpace, zunor::laneDistortion } },
        { "ember and reverb size swinging, chorus depth and echo feedback moved",
          [] (zunor::RenderSettings& s)
          {
              // Routes 0 and 1 belong to the tone slots and route 2 to the swing, so the three
              // further ones start at 3.
              toneSlots (s);
              s.layers[0].ember.amount = 0.0f;
              swingAcrossZero (s, 4, 2);
              s.modulation.routes[3] = { true, 0xff, -1, 2, 10, 0.5f, true };
              s.modulation.routes[4] = { true, 0xff, -1, 3, 6, 0.5f, true };
              s.modulation.routes[5] = { true, 0xff, -1, 4, 8, 0.5f, false };
          },
          awkwardRuns, true, false, true, false, false, false, false, 0, 0.0, {}, 12000, { zunor::laneEmber } },
        { "effects following falling curves switch off mid-run",
          [] (zunor::RenderSettings& s)
          {
              everyEffect (s);
              auto& layer = s.layers[0];
              // Long enough at 0 for the smoothed amounts to settle there.
              layer.curve = { { 0.0f, 1.0f, 0, 0.0f }, { 0.15f, 0.0f, 0, 0.0f }, { 0.55f, 0.0f, 0, 0.0f },
                              { 0.7f, 1.0f, 0, 0.0f }, { 0.8f, 0.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };

              // Each of these effects follows the layer's curve in full, so they fall silent
              // together and come back together.
              for (auto* effect : { &layer.resonance, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width })
              {
                  effect->modulation = 1.0f;
                  effect->linked = true;
              }
          },
          awkwardRuns, false, false, true, false, false, false, false, 0, 0.0, { 0.25, 0.0f }, 12000,
          { zunor::laneResonance, zunor::laneChorus, zunor::lanePhaser, zunor::laneEcho, zunor::laneSpace } },
        { "layer starting, ending and fading out inside runs",
          [] (zunor::RenderSettings& s)
          {
              // The start falls at 0.0101 x 48000 = 484.8 frames, between two frames and inside
              // the run that covers 429 to 628. The end at 0.15 s is frame 7200, which also lies
              // inside a run, and the 12000 frames go on past the sound's end at frame 9600.
              everyEffect (s);
              s.duration = 0.2;
              s.layers[0].startSeconds = 0.0101f;
              s.layers[0].endSeconds = 0.15f;
              s.layers[0].exitFadeSeconds = 0.03f;
              s.layers[0].exitShape = 2;
          },
          awkwardRuns },
        // Once the lanes settle, a piece's later frames work out only what
        // moves with the time.
        { "settled lanes, cyclic with positions: gains, phases and pitch still moving", settlingEffects, awkwardRuns, true, false,
          true, true },
        { "settled lanes: a layer fading out to its end inside runs, then flat volumes and no end, past the sound's end",
          [] (zunor::RenderSettings& s)
          {
              // The layer ends at 0.12 s, frame 5760, before the change at the first run from
              // frame 6000 on. The change then takes that end away while the take runs on past the
              // sound's end at frame 9600.
              settlingEffects (s);
              s.duration = 0.2;
              s.layers[0].endSeconds = 0.12f;
              s.layers[0].exitFadeSeconds = 0.05f;
              s.layers[0].exitShape = 2;
          },
          awkwardRuns, false, false, true, false, false, false, false, 0, 0.0, {}, 12000, {},
          [] (zunor::RenderSettings& s)
          {
              s.layers[0].endSeconds = 0.0f;
              s.layers[0].exitFadeSeconds = 0.0f;
              s.layers[0].exitShape = 0;
              s.layers[0].volume.points = { { 0.0f, 0.7f, 0, 0.0f }, { 1.0f, 0.7f, 0, 0.0f } };
              s.volume.points = { { 0.0f, 0.9f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } };
          } },
        { "cyclic layer with an end and a late start, released, no envelopes",
          [] (zunor::RenderSettings& s)
          {
              // The take lasts 0.25 s against a duration of 0.1 s, so the late start and the early
              // end lie well inside it.
              toneSlots (s);
              s.duration = 0.1;
              s.layers[0].startSeconds = 0.003f;
              s.layers[0].endSeconds = 0.08f;
              s.layers[0].exitFadeSeconds = 0.01f;
          },
          { 64, 9 }, true, true, false },
        { "muted by another layer's solo, then a time jump",
          [] (zunor::RenderSettings& s)
          {
              // The solo is on layer 2 while the case processes layer 0, so the muting comes from
              // another layer's settings and not from its own.
              everyEffect (s);
              s.layers[2].enabled = true;
              s.layers[2].solo = true;
          },
          { 64, 3 }, false, false, true, false, true, false, true },
        { "disabled layer moves only its meters", [] (zunor::RenderSettings& s) { s.layers[0].enabled = false; }, { 64, 1 },
          false, false, true, false, true },
        { "the longest run in one call", everyEffect, { 5000 }, false, false, true, false, true, false, false, 0, 1.5 },
        { "the default sound's first layer, its steady lanes gliding to settings moved mid-take",
          [] (zunor::RenderSettings& s)
          {
              // Starts from the default sound in place of the plain settings, then gives ember,
              // delay and pan values to glide away from.
              s = zunor::RenderSettings {};
              s.layers[0].ember.amount = 0.3f;
              s.layers[0].delay.amount = 0.4f;
              s.layers[0].pan = 0.2f;
          },
          awkwardRuns, false, false, false, false, false, false, false, 0, 0.0, {}, 12000, {},
          [] (zunor::RenderSettings& s)
          {
              // Many settings move at one run boundary, so several lanes glide side by side over
              // different distances, and the width leaves its link at the same time.
              auto& layer = s.layers[0];
              layer.pan = -0.5f;
              layer.ember.amount = 0.6f;
              layer.ember.rightDb = -6.0f;
              layer.delay.leftDb = 3.0f;
              layer.gain = -12.0f;
              layer.reverbSize = 0.3f;
              layer.delayToneHz = 2500.0f;
              layer.widthLinked = false;
              layer.width.amount = 0.9f;
              layer.width.rightDb = -4.0f;
          } },
        { "a Sub layer: a pan without wobble",
          [] (zunor::RenderSettings& s)
          {
              s = zunor::RenderSettings {};
              s.layers[0].engine = 3;
              s.layers[0].pan = 0.4f;
          },
          awkwardRuns, false, false, false },
        // With the curve at 1 the wobble's angle is 0.54 x 2 pi x the time
        // since the start, which passes the inline sine's reach mid-take.
        { "hours into a cyclic take, the pan's wobble beyond the inline sine",
          [] (zunor::RenderSettings& s) { s.layers[0].motion = 0.5f; },
          { 64, 7 }, true, false, true, false, false, false, false, 0, 4.0e5 / (0.54 * 6.283185307179586) - 0.1 },
    };
}

// The time comes from the frame's index and is not added up step by step, so it does not depend on
// how the take is cut. The tail calls this with indices past the take and continues the same
// timeline, jump included.
double timeOf (const RunCase& c, std::size_t n)
{
    auto t = c.startTime + static_cast<double> (n) / fs;

    if (c.timeJump && n >= c.frames / 2)
        t += 3.0;

    return t;
}

// Positions go round once in 0.25 s, 12000 frames: frame 3000 is at 0.25. Every 501st frame, the
// first included, gets -1 instead, the value that stands for no position, so given and missing
// positions mix inside runs.
float positionOf (std::size_t n)
{
    return n % 501 == 0 ? -1.0f : static_cast<float> (std::fmod (static_cast<double> (n) / (0.25 * fs), 1.0));
}

// Interleaved noise for both channels, made once per case so that the two processors hear the same
// values.
std::vector<float> inputsOf (const RunCase& c)
{
    zunor::test::Noise noise;
    std::vector<float> input (2 * c.frames);

    for (auto& x : input)
        x = noise.next (0.5f);

    if (c.hostileInput)
        for (std::size_t n = 0; n < c.frames; ++n)
        {
            // NaN goes to the left channel and minus infinity to the right. The two spacings share
            // no factor, so within a take they meet only at frame 0 and otherwise strike alone.
            if (n % 997 == 0)
                input[2 * n] = std::numeric_limits<float>::quiet_NaN();

            if (n % 1301 == 0)
                input[2 * n + 1] = -std::numeric_limits<float>::infinity();
        }

    return input;
}

// Half a second of noise, and each frame's time, for the cases where an
// effect fades out partway.
constexpr std::size_t fadingFrames = 24000;

// A fixed input for both forms: the comparison says something only if each hears the same noise.
std::vector<float> fadingInput()
{
    zunor::test::Noise noise;
    std::vector<float> input (2 * fadingFrames);

    for (auto& x : input)
        x = noise.next (0.5f);

    return input;
}

// Gives one time per frame, counted from 0 and worked out from the index so that no rounding
// builds up.
std::vector<double> frameTimes (std::size_t frames)
{
    std::vector<double> times (frames);

    for (std::size_t n = 0; n < frames; ++n)
        times[n] = static_cast<double> (n) / fs;

    return times;
}

// Full for the first 0.3 of the sound, then nothing.
const zunor::CurvePoints fallingToRest {
    { 0.0f, 1.0f, 0, 0.0f }, { 0.3f, 1.0f, 0, 0.0f }, { 0.31f, 0.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f }
};

// Each case goes through three comparisons: the outputs of the take, the listed state after it,
// and a tail that brings out what the state list leaves out. The sample form serves as the
// reference and handles a run's frames just before the run form gets them, so that resets and
// changed settings reach both at the same frame.
TEST (LayerChainRun, MatchesTheSampleFormBitForBitOutputsAndState)
{
    for (const auto& c : runCases())
    {
        SCOPED_TRACE (c.name);
        // The case's setup works on plain settings, which it may adjust or replace.
        zunor::RenderSettings settings = zunor::test::plainLayerSettings();
        c.setUp (settings);

        // Both processors are created and prepared alike, since any difference at the start would
        // carry through every later comparison.
        auto bySample = zunor::LayerProcessor::create();
        auto byRun = zunor::LayerProcessor::create();
        bySample->prepare (fs);
        byRun->prepare (fs);

        const auto input = inputsOf (c);
        std::vector<double> times (c.frames);
        std::vector<float> positions (c.frames);

        for (std::size_t n = 0; n < c.frames; ++n)
        {
            times[n] = timeOf (c, n);
            positions[n] = positionOf (n);
        }

        std::vector<float> expected (2 * c.frames), actual (2 * c.frames);
        std::vector<bool> crossed (c.crossing.size(), false);
        std::size_t run = 0;
        bool changed = false;

        for (std::size_t first = 0; first < c.frames; ++run)
        {
            const auto length = std::min (static_cast<std::size_t> (c.runLengths[run % c.runLengths.size()]), c.frames - first);

            // Happens once, at the first run that starts in the second half, and before either
            // form processes that run.
            if (c.changeMidway && ! changed && first >= c.frames / 2)
            {
                c.changeMidway (settings);
                changed = true;
            }

            // Runs 4, 9, 14 and so on start from a reset, which cuts off glides, echoes and phases
            // partway. Both processors have to be reset here, or they would part ways at once.
            if (c.resets && run % 5 == 4)
            {
                bySample->reset();
                byRun->reset();
            }

            for (auto n = first; n < first + length; ++n)
            {
                // The lanes as the previous frame left them, kept so that a crossing can be told
                // from the change over a single sample.
                const auto before = bySample->lanes;
                zunor::processLayerSample (bySample.get(), &expected[2 * n], &input[2 * n], settings, c.layerIndex, times[n],
                                           c.release, c.applyVolumeEnvelopes, c.cyclic, c.timing, 1.5f,
                                           c.positions ? positions[n] : -1.0f);

                // The run's first frame does not count: a change there coincides with the cut
                // between runs, while the case asks for a crossing the run form meets partway.
                for (std::size_t i = 0; i < c.crossing.size(); ++i)
                    if (n > first && (before[c.crossing[i]] > zunor::effectThreshold) != (bySample->lanes[c.crossing[i]] > zunor::effectThreshold))
                        crossed[i] = true;
            }

            // Outputs, inputs, times and positions are all offset to the run's first frame, with
            // two floats per frame for the stereo values. The processor itself carries everything
            // else from one run to the next.
            zunor::processLayerRun (byRun.get(), &actual[2 * first], &input[2 * first], static_cast<int> (length), settings,
                                    c.layerIndex, &times[first], c.release, c.applyVolumeEnvelopes, c.cyclic, c.timing, 1.5f,
                                    c.positions ? &positions[first] : nullptr);
            first += length;
        }

        EXPECT_TRUE (zunor::test::sameBits (expected, actual));
        EXPECT_TRUE (zunor::test::sameBits (stateOf (*bySample), stateOf (*byRun)));

        for (std::size_t i = 0; i < c.crossing.size(); ++i)
            EXPECT_TRUE (crossed[i]) << "lane " << c.crossing[i] << " never crossed the threshold inside a run";

        // The delay lines and every other state show in what follows: two
        // seconds more reach back past the longest echo.
        const auto tailFrames = static_cast<std::size_t> (2 * fs);
        // The tail collects 96000 frames from each processor, with the settings as the take left
        // them.
        std::vector<float> expectedTail (2 * tailFrames), actualTail (2 * tailFrames);
        // Another seed than the take's default, and one generator for both processors, which are
        // handed the same frame in turn.
        zunor::test::Noise noise (91u);

        // Both processors now go through the sample form, so a difference here can come only from
        // what the runs left behind, such as the contents of a delay line.
        for (std::size_t n = 0; n < tailFrames; ++n)
        {
            const float frame[2] { noise.next (0.3f), noise.next (0.3f) };
            const auto t = timeOf (c, c.frames + n);
            const auto position = c.positions ? positionOf (c.frames + n) : -1.0f;
            zunor::processLayerSample (bySample.get(), &expectedTail[2 * n], frame, settings, c.layerIndex, t, c.release,
                                       c.applyVolumeEnvelopes, c.cyclic, c.timing, 1.5f, position);
            zunor::processLayerSample (byRun.get(), &actualTail[2 * n], frame, settings, c.layerIndex, t, c.release,
                                       c.applyVolumeEnvelopes, c.cyclic, c.timing, 1.5f, position);
        }

        EXPECT_TRUE (zunor::test::sameBits (expectedTail, actualTail));
    }
}

// A piece that no frame of the echo plays leaves its tone filter and lines
// as the frames would; the filter only holds a value to drop where the
// echo played up to the frame before the piece, so the runs are cut where
// the sample form finds the echo stopping.
TEST (LayerChainRun, EchoStoppingWhereARunStartsLeavesTheSampleFormsState)
{
    // The echo follows a curve of its own, which drops from full to nothing between 0.3 and 0.31
    // of the sound. With a duration of 0.5 s that is from frame 7200 to 7440, after which the
    // smoothed lane still needs time to sink below the threshold.
    auto settings = zunor::test::everyEffectSettings();
    auto& delay = settings.layers[0].delay;
    delay.amount = 0.6f;
    delay.modulation = 1.0f;
    delay.linked = false;
    delay.curve = fallingToRest;
    settings.duration = 0.5;

    constexpr auto frames = fadingFrames;
    const auto input = fadingInput();
    const auto times = frameTimes (frames);

    auto bySample = zunor::LayerProcessor::create();
    auto byRun = zunor::LayerProcessor::create();
    bySample->prepare (fs);
    byRun->prepare (fs);
    std::vector<float> expected (2 * frames), actual (2 * frames);
    std::size_t stop = 0;

    // The sample form runs first and through the whole take, as the frame where the echo stops is
    // known only from its lanes.
    for (std::size_t n = 0; n < frames; ++n)
    {
        // Read before the call, so this is the lane of the previous frame. The stop is the first
        // frame whose own lane is at or below the threshold after one above it, and later stops do
        // not replace it.
        const auto played = bySample->lanes[zunor::laneEcho] > zunor::effectThreshold;
        zunor::processLayerSample (bySample.get(), &expected[2 * n], &input[2 * n], settings, 0, times[n], false, true, false, {}, 0.0f,
                                   -1.0f);

        if (stop == 0 && played && ! (bySample->lanes[zunor::laneEcho] > zunor::effectThreshold))
            stop = n;
    }

    // Guards the subtraction below, which would wrap around for a smaller unsigned value. It also
    // fails when no stop was found, since stop is then still 0.
    ASSERT_GT (stop, zunor::layerRunPiece);
    // The runs end one piece before the stop, at the stop, one piece after it and at the end of
    // the take. The third run therefore starts on the very frame where the echo rests and is
    // exactly one piece long.
    const std::vector<std::size_t> cuts { stop - zunor::layerRunPiece, stop, stop + zunor::layerRunPiece, frames };
    std::size_t first = 0;

    for (const auto cut : cuts)
    {
        zunor::processLayerRun (byRun.get(), &actual[2 * first], &input[2 * first], static_cast<int> (cut - first), settings, 0,
                                &times[first], false, true, false, {}, 0.0f, nullptr);
        first = cut;

        // Makes sure the filter really holds a value when the resting piece begins. Were it
        // already 0, a run that forgot to drop it would pass unnoticed.
        if (cut == stop)
            EXPECT_NE (byRun->echoToneState[0], 0.0f);
    }

    EXPECT_TRUE (zunor::test::sameBits (expected, actual));
    EXPECT_TRUE (zunor::test::sameBits (stateOf (*bySample), stateOf (*byRun)));
}

// A resonator whose amount falls to 0 stops ringing on the first frame at
// rest, whether that frame lies inside a piece or starts a run, and
// whether the other effects play or rest beside it.
TEST (LayerChainRun, ResonatorStoppingLeavesTheSampleFormsOutputsAndState)
{
    const std::vector<std::pair<std::string, zunor::RenderSettings>> cases {
        { "every effect", zunor::test::everyEffectSettings() },
        { "resonator alone", zunor::test::plainLayerSettings() },
    };

    // Taken by value because the loop changes the settings, while the list itself is constant.
    for (auto [name, settings] : cases)
    {
        SCOPED_TRACE (name);
        auto& resonance = settings.layers[0].resonance;
        // An amount of 0.6 that follows its own curve in full, so the curve's fall to 0 takes the
        // resonator all the way to rest.
        resonance.amount = 0.6f;
        resonance.modulation = 1.0f;
        resonance.linked = false;
        resonance.curve = fallingToRest;
        settings.duration = 0.5;

        constexpr auto frames = fadingFrames;
        const auto input = fadingInput();
        const auto times = frameTimes (frames);

        auto bySample = zunor::LayerProcessor::create();
        bySample->prepare (fs);
        std::vector<float> expected (2 * frames);
        std::size_t stop = 0;

        for (std::size_t n = 0; n < frames; ++n)
        {
            // The flag as the frame before left it. Together with the flag after the call it finds
            // the frame on which the ringing ends, much as the echo test does with its lane.
            const auto rang = bySample->resonatorActive;
            zunor::processLayerSample (bySample.get(), &expected[2 * n], &input[2 * n], settings, 0, times[n], false, true, false, {},
                                       0.0f, -1.0f);

            if (stop == 0 && rang && ! bySample->resonatorActive)
                stop = n;
        }

        // Keeps stop - 10 below from wrapping around, as long as a piece is at least 9 frames, and
        // fails if the resonator did not stop at all.
        ASSERT_GT (stop, zunor::layerRunPiece);

        // One run throughout (the stop falls inside a piece), and runs cut
        // where the resonator stops.
        for (const auto& cuts : { std::vector<std::size_t> { frames }, std::vector<std::size_t> { stop - 10, stop, frames } })
        {
            // Each way of cutting starts from a new processor, since the reference also began from
            // one, and the same expected output serves both.
            auto byRun = zunor::LayerProcessor::create();
            byRun->prepare (fs);
            std::vector<float> actual (2 * frames);
            std::size_t first = 0;

            // The second way ends a run of 10 frames right before the stop, so the next run begins
            // on the first frame at rest. The first way has a single cut at the end, which leaves
            // the stop for the run to find.
            for (const auto cut : cuts)
            {
                zunor::processLayerRun (byRun.get(), &actual[2 * first], &input[2 * first], static_cast<int> (cut - first), settings, 0,
                                        &times[first], false, true, false, {}, 0.0f, nullptr);
                first = cut;
            }

            EXPECT_TRUE (zunor::test::sameBits (expected, actual));
            EXPECT_TRUE (zunor::test::sameBits (stateOf (*bySample), stateOf (*byRun)));
        }
    }
}

TEST (LayerChainRun, TakesNoFramesAndMissingProcessorsQuietly)
{
    auto settings = zunor::test::everyEffectSettings();
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (fs);
    const std::vector<float> input (8, 0.25f);
    const std::vector<double> times { 0.0, 1.0 / fs, 2.0 / fs, 3.0 / fs };
    // Filled with 7 so that an output left alone can be told from one set to silence.
    std::vector<float> out (8, 7.0f);

    // With a count of 0 the call leaves the output as it was and does not advance the processor.
    zunor::processLayerRun (processor.get(), out.data(), input.data(), 0, settings, 0, times.data(), false, true, false, {}, 0.0f, nullptr);
    EXPECT_EQ (processor->sampleCounter, 0u);
    EXPECT_EQ (out[0], 7.0f);

    // Without a processor the four frames are written as zeros, all eight values, instead of being
    // left with old contents.
    zunor::processLayerRun (nullptr, out.data(), input.data(), 4, settings, 0, times.data(), false, true, false, {}, 0.0f, nullptr);
    EXPECT_TRUE (zunor::test::sameBits (out, std::vector<float> (8, 0.0f)));

    std::fill (out.begin(), out.end(), 7.0f);
    // The index equals the number of layers, one past the last. The output becomes silence here
    // too, and the processor's counter stays at 0 although a valid processor is passed in.
    zunor::processLayerRun (processor.get(), out.data(), input.data(), 4, settings, settings.layers.size(), times.data(), false, true,
                            false, {}, 0.0f, nullptr);
    EXPECT_TRUE (zunor::test::sameBits (out, std::vector<float> (8, 0.0f)));
    EXPECT_EQ (processor->sampleCounter, 0u);
}

TEST (LayerChainRun, AllocatesNothing)
{
    auto settings = zunor::test::everyEffectSettings();
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (fs);
    constexpr std::size_t frames = 300;
    std::vector<float> input (2 * frames, 0.2f), out (2 * frames);
    const auto times = frameTimes (frames);

    // Created after the vectors, the settings and the prepared processor, so that only what the
    // run itself allocates is counted. The count is read right after the call for the same reason.
    zunor::test::AllocationCounter counter;
    zunor::processLayerRun (processor.get(), out.data(), input.data(), static_cast<int> (frames), settings, 0, times.data(), false, true,
                            false, {}, 0.0f, nullptr);
    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace
