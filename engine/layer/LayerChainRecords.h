#pragma once

#include "engine/layer/LaneSteps.h"
#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerEffects.h"
#include "engine/layer/PulseGate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// The layer chain's records: the arguments of a call, what a call works out
// once, what each frame's stages are told and what the output stages read of
// a piece, with the small helpers the control and the stages share.
namespace zunor::chain
{
inline constexpr double twoPi = 6.283185307179586;
inline constexpr double infinity = std::numeric_limits<double>::infinity();

enum MotionDestination : std::size_t
{
    motionPitch,
    motionPan,
    motionBrightness,
    motionFilterOctaves,
    motionEmber,
    motionDistortion,
    motionChorusDepth,
    motionPhaserFeedback,
    motionEchoFeedback,
    motionSpaceSend,
    motionReverbSize,
    motionReverbDecay
};

inline double fractionalPart (double x) noexcept
{
    return x - floorOf (x);
}

// True unless both are zeros (of either sign): one test for two values
// that are zero far more often than not. NaN counts as not zero.
inline bool nonZero (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return ((x | y) & 0x7fffffffu) != 0;
}

inline bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// std::max of two floats by value: the reference form makes GCC take the
// winner through memory, which puts a store and a load on every meter's
// frame-to-frame chain.
inline float largerOf (float a, float b) noexcept
{
    return a < b ? b : a;
}

// The lane of one channel trim of an effect.
constexpr std::size_t trimLane (LayerTrimEffect effect, bool right) noexcept
{
    return laneEffectTrims + 2 * static_cast<std::size_t> (effect) + (right ? 1 : 0);
}

// `value` moved along the effect's curve by its modulation depth.
inline float followCurveValue (float value, const EffectSettings& effect, float curveValue) noexcept
{
    return value * (curveValue * effect.modulation + 1.0f - effect.modulation);
}

// followEffectCurve with the layer curve's value at the position already known.
inline float follow (float value, const EffectSettings& effect, float position, float layerCurveValue) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return followCurveValue (value, effect, effect.linked ? layerCurveValue : evaluateCurve (effect.curve, position));
}

// The same, reading the effect's own curve through its cursor.
inline float follow (float value, const EffectSettings& effect, float position, float layerCurveValue, CurveCursor& cursor) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return followCurveValue (value, effect, effect.linked ? layerCurveValue : cursor.evaluate (effect.curve, position));
}

inline std::size_t effectCursor (LayerTrimEffect effect) noexcept
{
    return static_cast<std::size_t> (cursorEffectCurves) + static_cast<std::size_t> (effect);
}

// The amounts of four effects whose lanes neighbour each other, each
// followed along its curve as follow () does, side by side.
struct FollowedFour
{
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));

    const EffectSettings* effects[4];
    LayerTrimEffect trims[4];
    Floats values;
    Floats modulation;
    // Where the depth is 0 the value stays as it is.
    Masks still;
    bool allLinked;

    void set (std::array<const EffectSettings*, 4> e, std::array<LayerTrimEffect, 4> t, std::array<float, 4> v) noexcept
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            effects[i] = e[i];
            trims[i] = t[i];
            values[i] = v[i];
            modulation[i] = e[i]->modulation;
        }

        still = modulation == 0.0f;
        allLinked = e[0]->linked && e[1]->linked && e[2]->linked && e[3]->linked;
    }

    [[gnu::always_inline]] Floats at (float position, float layerCurveValue, std::array<CurveCursor, layerCurveCursorCount>& cursors) const noexcept
    {
        Floats curve { layerCurveValue, layerCurveValue, layerCurveValue, layerCurveValue };

        if (! allLinked)
            for (std::size_t i = 0; i < 4; ++i)
                if (! effects[i]->linked && modulation[i] != 0.0f)
                    curve[i] = cursors[effectCursor (trims[i])].evaluate (effects[i]->curve, position);

        const auto followed = values * (curve * modulation + 1.0f - modulation);
        return (Floats) (((Masks) values & still) | ((Masks) followed & ~still));
    }
};

inline float laneCurveValue (const CurveLane& lane, float position, float layerCurveValue, CurveCursor& cursor) noexcept
{
    return lane.linked ? layerCurveValue : cursor.evaluate (lane.curve, position);
}

inline bool silencedBySolo (const RenderSettings& settings, const LayerSettings& layer) noexcept
{
    if (layer.solo)
        return false;

    // Solo is the rarer flag, so it is read first.
    for (const auto& other : settings.layers)
        if (other.solo && other.enabled)
            return true;

    return false;
}

// The smoothed trims of one effect, in LayerTrimEffect order. Left without
// initial values: the chain's records of a run are made afresh for every
// run and filled frame by frame.
struct StereoTrim
{
    float left;
    float right;
};

inline StereoTrim effectTrim (const LayerProcessor& p, LayerTrimEffect effect) noexcept
{
    const auto index = static_cast<std::size_t> (effect);
    return { p.lanes[laneEffectTrims + 2 * index], p.lanes[laneEffectTrims + 2 * index + 1] };
}

// The arguments of one call of the chain, the same for every frame of a run.
struct ChainCall
{
    const RenderSettings& settings;
    const LayerSettings& layer;
    std::size_t layerIndex;
    bool release;
    bool applyVolumeEnvelopes;
    bool cyclic;
    LayerTimingOverride timing;
    float keyboardSemitones;
};

// What depends only on the settings, the layer and the call's arguments.
// Worked out on the first frame of a call that plays: the decibel caches it
// fills must stay as they are while a layer is off or has not started.
struct ChainConstants
{
    bool ready = false;
    double duration = 0.0;
    double endSetting = 0.0;
    double layerEnd = 0.0;
    double cycleLength = 0.0;
    // The layer span and the denominators of the positions made of it.
    double span = 0.0;
    double positionScale = 0.0;
    double envelopeScale = 0.0;
    double fadeInLength = 0.0;
    double soundScale = 0.0;
    bool exitFade = false;
    double exitEnd = 0.0;
    double exitFadeLength = 0.0;
    bool exitFades = false;
    const CurvePoints* layerCurve = nullptr;
    float tempo = 0.0f;
    int group = -1;
    float spaceAmount = 0.0f;
    float widthAmount = 0.0f;
    float brightnessAmount = 0.0f;
    bool modulated = false;
    bool fadeInOnly = false;
    float rise = 0.0f;
    PulseRate steadyPulseRate;
    // Its step per frame.
    double steadyPulseStep = 0.0;
    // The effect and send groups' amounts as their curves move them, set
    // where a depth is.
    FollowedFour effectAmounts;
    FollowedFour sendAmounts;
    // The modulation phases' rate lanes as a frame last found them, and
    // the steps per frame made of them.
    bool rateStepsKnown = false;
    float chorusRateLane = 0.0f;
    float phaserRateLane = 0.0f;
    double chorusStep = 0.0;
    double phaserStep = 0.0;
    // The lane targets that move with nothing inside a run; the others are
    // worked out per frame and never stored here.
    std::array<float, layerLaneCount> targets;
    // The lane groups (laneGroup bits) whose targets hold still through the
    // call, and those of them found holding their targets: nothing else
    // moves a lane, so their steps are skipped for the rest of the call.
    std::uint32_t steadyGroups = 0;
    std::uint32_t settledGroups = 0;
    // The gains of the layer's and the sound's volume envelopes where they
    // hold one value all along (a negative value: they move).
    float layerVolumeFlat = -1.0f;
    float soundVolumeFlat = -1.0f;
    // The sound's flat gain in cyclic mode, where its position is the
    // fraction of the time over the cycle: a number for every time short of
    // the overflow of that quotient, given a finite cycle.
    float cyclicSoundVolumeFlat = -1.0f;
    // The product of the layer's and the sound's flat gains where the call
    // reads nothing else of the envelopes (negative: it does).
    float envelopesFlat = -1.0f;
};

// What one frame's stages before the reverb are told. Only `playing` is set
// for a frame that does not play.
struct FrameControl
{
    bool playing;
    bool ended;
    // The tone filter, the phaser and the echo tone take new coefficients.
    bool refresh;
    float exitGain;
    // Lanes that lie side by side in the processor lie so here, to be
    // copied a block at a time: ember to phaser, the six trims, and the
    // echo's time to its duck. Every lane a frame copies lies from `ember`
    // to `echoDuck`.
    float ember;
    float distortion;
    float chorus;
    float phaser;
    float chorusDepth;
    float phaserFeedback;
    float resonance;
    StereoTrim emberTrim;
    StereoTrim driveTrim;
    StereoTrim chorusTrim;
    StereoTrim phaserTrim;
    StereoTrim delayTrim;
    StereoTrim resonanceTrim;
    float echoAmount;
    float echoTimeMs;
    float echoSpread;
    float echoRegen;
    // Read only on a frame that refreshes.
    float echoTone;
    float echoDuck;
    double chorusPhase;
    // What a refresh is made of.
    double phaserPhase;
    float toneOctaves;
    float toneBrightnessCurve;
    float toneBrightness;
    float toneCutoff;
    float toneResonance;
    float toneSweep;
    // The pulse gate's gains of each channel.
    float gate[2];
    float pattern[2];
    float dryGain;
    // The resonator's pitch, set while it rings.
    float semitones;
    // The level detector after the frame, which ducks its echo.
    float levelEnvelope;
};

static_assert (laneDistortion == laneEmber + 1 && laneChorus == laneEmber + 2 && lanePhaser == laneEmber + 3
                   && offsetof (FrameControl, phaser) == offsetof (FrameControl, ember) + 3 * sizeof (float),
               "ember to phaser are copied in one block");
static_assert (offsetof (FrameControl, resonanceTrim) == offsetof (FrameControl, emberTrim) + 5 * sizeof (StereoTrim)
                   && sizeof (StereoTrim) == 2 * sizeof (float) && trimDrive == trimEmber + 1 && trimResonance == trimEmber + 5,
               "the six trims are copied in one block");
static_assert (laneDelaySpread == laneDelayTime + 1 && laneDelayRegen == laneDelayTime + 2 && laneDelayTone == laneDelayTime + 3
                   && laneDelayDuck == laneDelayTime + 4
                   && offsetof (FrameControl, echoDuck) == offsetof (FrameControl, echoTimeMs) + 4 * sizeof (float),
               "the echo's time to its duck are copied in one block");

// The signal of one frame as the stages before the reverb leave it.
struct FrameTail
{
    float x[2];
};

// What the reverb and the output stages read of the frames of a piece, one
// array per field, so that the reverb reads its parameters in place and the
// output stages take several frames at once. The control fills all but the
// reverb's wet for a frame that plays, and only `playing` for one that does
// not.
struct PieceTail
{
    static constexpr std::size_t size = layerRunPiece;

    std::array<bool, size> playing;
    std::array<float, 2 * size> wet;
    std::array<float, size> spaceLane;
    std::array<float, size> spaceTrimLeft;
    std::array<float, size> spaceTrimRight;
    std::array<float, size> reverbDry;
    std::array<float, size> reverbSize;
    std::array<float, size> reverbDecay;
    std::array<float, size> reverbDamping;
    std::array<float, size> reverbLowCut;
    std::array<float, size> reverbPreDelay;
    std::array<float, size> widthLane;
    std::array<float, size> widthTrimLeft;
    std::array<float, size> widthTrimRight;
    std::array<float, size> panLane;
    std::array<float, size> motionLane;
    std::array<float, size> levelLane;
    std::array<float, size> trimLeft;
    std::array<float, size> trimRight;
    std::array<float, size> cv;
    std::array<double, size> elapsed;
    std::array<std::uint64_t, size> sampleCounter;
    // The effects some frame plays, a PlayedEffect bit each.
    std::uint32_t playedEffects = 0;
    // The last frame that refreshes the coefficients (size: none does).
    std::size_t lastRefresh = size;
};

// The bits of PieceTail::playedEffects: ember to phaser as their lanes lie,
// then the echo and the resonator.
enum PlayedEffect : std::uint32_t
{
    playedEmber = 1u << 0,
    playedDistortion = 1u << 1,
    playedChorus = 1u << 2,
    playedPhaser = 1u << 3,
    playedEcho = 1u << 4,
    playedResonator = 1u << 5
};

// The lane groups as controlFrame steps them, one bit each.
enum LaneGroup : std::uint32_t
{
    groupEffects = 1u << 0,
    groupSends = 1u << 1,
    groupMotion = 1u << 2,
    groupPhaser = 1u << 3,
    groupDelay = 1u << 4,
    groupReverb = 1u << 5,
    groupReverbTone = 1u << 6,
    groupGainCurve = 1u << 7,
    groupLevel = 1u << 8,
    groupTrims = 1u << 9,
    groupDriveTrims = 1u << 10,
    groupPhaserTrims = 1u << 11,
    groupResonanceTrims = 1u << 12,
    groupWidthTrim = 1u << 13,
    groupPulseTrimLeft = 1u << 14,
    groupPulseTrimRight = 1u << 15
};

// The groups whose targets are the same on every frame of a call: those
// made of the settings alone, those the motion matrix moves while it is
// off (its offsets are then zeros), and the effect amounts where no curve
// modulates them. The gain curve's group follows the position.
inline std::uint32_t steadyLaneGroups (bool motionOn, bool modulated) noexcept
{
    auto groups = groupReverbTone | groupTrims | groupDriveTrims | groupPhaserTrims | groupResonanceTrims | groupWidthTrim
                  | groupPulseTrimLeft | groupPulseTrimRight;

    if (! motionOn)
    {
        groups |= groupMotion | groupPhaser | groupDelay | groupReverb | groupLevel;

        if (! modulated)
            groups |= groupEffects | groupSends;
    }

    return groups;
}
} // namespace zunor::chain
