#pragma once

#include "engine/layer/LayerChainConstants.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// What a piece of the layer chain works out ahead of its frames' control or
// after it: the positions, curve values and pulse gates of all its frames at
// once, and what it can tell of its lanes before the frames step them.
namespace zunor::chain
{
// The positions and layer curve values of a piece's frames, worked out
// ahead of the rest of their control: the frames' divisions and curve reads
// then overlap instead of each frame waiting on its own. Set for the frames
// that play.
struct PieceCurve
{
    std::array<float, layerRunPiece> position;
    std::array<float, layerRunPiece> cv;
    // Where gatesKnown, the pulse gate's value without a stereo offset: a
    // steady plain pulse whose phase only steps on. The frames' cosines then
    // overlap too.
    std::array<float, layerRunPiece> gate;
    bool gatesKnown;
    // Where steadyGates, the channels' depths also hold still through the
    // piece (its lanes rest at their targets with no stereo phase), so
    // that each frame's gains follow from its gate alone: the piece works
    // them out after the control, which leaves them.
    bool steadyGates;
    float depth[2];
    // The gain curve's neighbours in its group of lanes rest at their
    // targets, so that stepping the group moves the gain curve's lane alone.
    bool gainCurveAlone;
    // Every frame of the piece plays.
    bool allPlay;
};

// Whether a lane rests at its target, where its steps leave it.
inline bool restingLane (const LayerProcessor& p, std::size_t lane, float target) noexcept
{
    return std::isfinite (p.lanes[lane]) && sameBits (p.lanes[lane], target);
}

// Whether the lanes a pulse gate's depths are made of rest at their
// targets, where every step leaves them (the pulse amount's is the amount
// itself while no curve modulates it), with a stereo phase of 0; if so
// `depth` takes the depths each frame of the piece would work out.
inline bool steadyPulseDepths (const LayerProcessor& p, const LayerSettings& layer, const ChainConstants& k, float* depth) noexcept
{
    const auto& lanes = p.lanes;
    const auto resting = [&] (std::size_t lane, float target) { return restingLane (p, lane, target); };
    constexpr auto left = trimLane (trimPulse, false);
    constexpr auto right = trimLane (trimPulse, true);

    if (! (layer.pulse.modulation == 0.0f && resting (lanePulse, layer.pulse.amount) && resting (left, k.targets[left])
           && resting (right, k.targets[right]) && resting (lanePulseStereoPhase, k.targets[lanePulseStereoPhase])
           && lanes[lanePulseStereoPhase] == 0.0f))
        return false;

    depth[0] = pulseChannelDepth (lanes[left], lanes[lanePulse]);
    depth[1] = pulseChannelDepth (lanes[right], lanes[lanePulse]);
    return true;
}

// Whether the pulse width, the stereo phase and the resonance rest at the
// targets every frame of the call gives them (the resonance's is its amount
// while no curve modulates it), past the first sample of a take.
inline bool gainCurveNeighboursRest (const LayerProcessor& p, const LayerSettings& layer, const ChainConstants& k) noexcept
{
    return ! p.firstSample && layer.resonance.modulation == 0.0f && restingLane (p, laneResonance, layer.resonance.amount)
           && restingLane (p, lanePulseWidth, k.targets[lanePulseWidth])
           && restingLane (p, lanePulseStereoPhase, k.targets[lanePulseStereoPhase]);
}

// The step of the gain curve's group where its neighbours rest, as
// LaneSteps::four takes that lane: left alone where it holds its target bit
// for bit, else snapped or glided.
inline void stepGainCurveAlone (LayerProcessor& p, float target) noexcept
{
    auto& value = p.lanes[laneGainCurve];

    if (! sameBits (value, target))
        value = smoothLane (value, target, p.smootherFactor);
}

// The pulse gates' gains of the playing frames of a piece whose depths hold
// still, as controlFrame gives them.
[[gnu::always_inline]] inline void steadyPulseGains (const PieceCurve& ahead, FrameControl* controls, std::size_t frames) noexcept
{
    const auto depthLeft = ahead.depth[0];
    const auto depthRight = ahead.depth[1];
    const auto gatedLeft = depthLeft > 1.0e-6f;
    const auto gatedRight = depthRight > 1.0e-6f;

    // With no depth on either channel the gains are 1 and the gate goes unread.
    if (! (gatedLeft || gatedRight))
    {
        for (std::size_t j = 0; j < frames; ++j)
        {
            auto& control = controls[j];

            if (! control.playing)
                continue;

            control.gate[0] = control.gate[1] = 1.0f;
            control.pattern[0] = control.pattern[1] = 1.0f;
        }

        return;
    }

    for (std::size_t j = 0; j < frames; ++j)
    {
        auto& control = controls[j];

        if (! control.playing)
            continue;

        const auto value = ahead.gate[j];
        control.gate[0] = gatedLeft ? value * depthLeft + 1.0f - depthLeft : 1.0f;
        control.gate[1] = gatedRight ? value * depthRight + 1.0f - depthRight : 1.0f;
        control.pattern[0] = 1.0f;
        control.pattern[1] = 1.0f;
    }
}

// The values of a curve at positions[first] onwards, four at a time, for as
// long as four positions in a row lie in the straight segment the cursor
// holds: the cursor's own operations side by side, which leave the cursor
// where it is. Returns the first position left to the cursor.
inline std::size_t curveSegmentAhead (const CurveCursor& cursor, const CurvePoints& points, const float* positions, float* values,
                                      std::size_t first, std::size_t frames) noexcept
{
    const auto n = cursor.next;

    if (n == 0 || n >= points.size() || points[n - 1].shape != 0)
        return first;

    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = std::int32_t __attribute__ ((vector_size (16)));
    const auto splat = [] (float v) { return Floats { v, v, v, v }; };
    const auto& a = points[n - 1];
    const auto& b = points[n];
    const auto ax = splat (a.x);
    const auto bx = splat (b.x);
    const auto ay = splat (a.y);
    const auto rise = splat (b.y - a.y);
    const auto span = splat (std::max (b.x - a.x, 0.000001f));
    const auto zero = splat (0.0f);
    const auto one = splat (1.0f);
    const auto select = [] (Masks mask, Floats x, Floats y) { return (Floats) (((Masks) x & mask) | ((Masks) y & ~mask)); };
    auto j = first;

    for (; j + 4 <= frames; j += 4)
    {
        Floats x;
        std::memcpy (&x, positions + j, sizeof (x));
        // std::clamp's order of tests, so that NaN stays NaN (and falls outside).
        x = select (x < zero, zero, select (one < x, one, x));
        const auto inside = (x >= ax) & (x < bx);

        if (std::bit_cast<std::array<std::uint64_t, 2>> (inside) != std::array<std::uint64_t, 2> { ~0ull, ~0ull })
            break;

        const auto value = ay + rise * (x - ax) / span;
        std::memcpy (values + j, &value, sizeof (value));
    }

    return j;
}

// Fills `ahead` for the frames of a piece that play and returns true, or
// returns false where no frame plays. `cyclePositions` as controlFrame
// takes them, a frame each (nullptr: none given).
[[gnu::always_inline]] inline bool curveAhead (LayerProcessor& p, const ChainCall& call, ChainConstants& k, const double* timeSeconds,
                                               const float* cyclePositions, std::size_t frames, PieceCurve& ahead) noexcept
{
    const auto& layer = call.layer;

    if (! layer.enabled)
        return false;

    const auto start = static_cast<double> (layer.startSeconds);
    std::size_t first = 0;

    while (first < frames && timeSeconds[first] < start)
        ++first;

    if (first == frames)
        return false;

    // The first frame that plays would work them out now.
    if (! k.ready)
        prepareConstants (k, p, call);

    if (call.cyclic)
    {
        for (auto j = first; j < frames; ++j)
            ahead.position[j] = cyclicPosition (k, timeSeconds[j], timeSeconds[j] - start,
                                                cyclePositions != nullptr ? cyclePositions[j] : -1.0f);
    }
    else
    {
        for (auto j = first; j < frames; ++j)
            ahead.position[j] = layerPosition (k, timeSeconds[j] - start);
    }

    auto& cursor = p.curveCursors[cursorLayerCurve];
    const auto& curve = *k.layerCurve;
    auto allPlay = true;

    for (auto j = first; j < frames; ++j)
        allPlay = allPlay && ! (timeSeconds[j] < start);

    ahead.allPlay = allPlay && first == 0;
    const auto rest = allPlay ? curveSegmentAhead (cursor, curve, ahead.position.data(), ahead.cv.data(), first, frames) : first;

    for (auto j = rest; j < frames; ++j)
        if (! (timeSeconds[j] < start))
            ahead.cv[j] = cursor.evaluate (curve, ahead.position[j]);

    // Every frame from the first that plays advances the phase by the steady
    // step, as controlFrame does; its gate reads neither the width nor the
    // rate but for the gate shape, nor the phase's cycles but for a pattern.
    // The first sample of a take sets the phase afresh, so it is left alone.
    ahead.gatesKnown = ! p.firstSample && ! layer.pulseAccelerate && ! layer.pulsePattern.enabled
                       && layer.pulseShape != pulseShapeGate;
    ahead.steadyGates = ahead.gatesKnown && steadyPulseDepths (p, layer, k, ahead.depth);
    ahead.gainCurveAlone = gainCurveNeighboursRest (p, layer, k);

    if (ahead.gatesKnown)
    {
        auto phase = p.pulsePhase;

        // Where the piece takes the gains and neither channel has a depth,
        // no gate value is read: the phase only steps on.
        if (ahead.steadyGates && ! (ahead.depth[0] > 1.0e-6f || ahead.depth[1] > 1.0e-6f))
        {
            for (auto j = first; j < frames; ++j)
                advancePulsePhaseBy (phase, k.steadyPulseStep);
        }
        else if (layer.pulseShape != pulseShapeTriangle)
        {
            // The cosine: the phases first, then their gains side by side.
            std::array<double, layerRunPiece> fractions;

            for (auto j = first; j < frames; ++j)
            {
                // pulseGateValue's fraction for a channel with no offset.
                const double u = phase.fraction + 0.0;
                fractions[j] = (u > 0.0 && u < 1.0) ? u : u - floorOf (u);
                advancePulsePhaseBy (phase, k.steadyPulseStep);
            }

            cosinePulseGains (fractions.data() + first, ahead.gate.data() + first, frames - first);
        }
        else
        {
            for (auto j = first; j < frames; ++j)
            {
                ahead.gate[j] = pulseGateValue (phase, layer.pulsePattern, layer.pulseShape, 0.0, layer.pulseWidth,
                                                k.steadyPulseRate.hz, p.fs);
                advancePulsePhaseBy (phase, k.steadyPulseStep);
            }
        }

        // Where the piece takes the gains no frame reads the phase, so
        // it moves on to where the frames would leave it at once.
        if (ahead.steadyGates)
            p.pulsePhase = phase;
    }

    return true;
}

// Whether every lane but those of the gain curve's group has settled for the
// rest of the call: no step moves them again.
inline bool lanesSettled (const ChainConstants& k) noexcept
{
    constexpr auto everyGroup = (groupPulseTrimRight << 1) - 1;
    constexpr auto settling = everyGroup & ~groupGainCurve;
    return (k.settledGroups & settling) == settling;
}

// The lanes the reverb and the output stages read of frame `from`, repeated
// through the frames of the piece after it, as controlFrame would write them
// once they have settled.
[[gnu::always_inline]] inline void repeatSteadyTail (PieceTail& tail, std::size_t from, std::size_t frames) noexcept
{
    // Mostly the lanes settle on the first frame: then the whole records
    // take their values, a vector at a time.
    const auto repeat = [&] (auto& field)
    {
        if (from == 0)
        {
            using Floats = float __attribute__ ((vector_size (16)));
            const auto value = field[0];
            const Floats four { value, value, value, value };

#pragma GCC unroll 16
            for (std::size_t i = 0; i < field.size(); i += 4)
                std::memcpy (&field[i], &four, sizeof (four));
        }
        else
        {
            std::fill (field.begin() + static_cast<std::ptrdiff_t> (from + 1), field.begin() + static_cast<std::ptrdiff_t> (frames),
                       field[from]);
        }
    };

    static_assert (PieceTail::size % 4 == 0, "the records take whole vectors");
    std::fill (tail.wet.begin() + static_cast<std::ptrdiff_t> (2 * (from + 1)), tail.wet.begin() + static_cast<std::ptrdiff_t> (2 * frames),
               0.0f);

    for (auto* field : { &tail.spaceLane, &tail.spaceTrimLeft, &tail.spaceTrimRight, &tail.reverbDry, &tail.reverbSize, &tail.reverbDecay,
                         &tail.reverbDamping, &tail.reverbLowCut, &tail.reverbPreDelay, &tail.widthLane, &tail.widthTrimLeft,
                         &tail.widthTrimRight, &tail.panLane, &tail.motionLane, &tail.levelLane, &tail.trimLeft, &tail.trimRight })
        repeat (*field);
}

} // namespace zunor::chain
