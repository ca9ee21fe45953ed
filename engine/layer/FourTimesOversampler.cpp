#include "engine/layer/FourTimesOversampler.h"

#include "engine/layer/EffectLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zunor
{
namespace
{
using Group = FourTimesOversampler::Group;
using Steps = FourTimesOversampler::Steps;

// The JUCE design parameters of the two stages at maximum quality:
// transition widths and stop-band levels, up then down.
struct HalfBandDesign
{
    float upWidth;
    float upStopDb;
    float downWidth;
    float downStopDb;
};

HalfBandDesign halfBandDesign (int stage) noexcept
{
    const auto n = static_cast<float> (stage);
    const auto scale = stage == 0 ? 0.5f : 1.0f;
    return { 0.10f * scale, -90.0f + 10.0f * n, 0.12f * scale, -75.0f + 10.0f * n };
}

// The allpass coefficients of one half-band design laid out in steps: the
// direct path's sections in lanes 0 and 1, those of the delayed path after
// its pure delay in lanes 2 and 3. False unless the design has `sections`
// sections split as the stages expect.
bool designHalfBand (Steps& coefficients, float width, float stopDb, int sections)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (width, stopDb);
    const auto direct = structure.directPath.size();
    const auto delayed = std::max (structure.delayedPath.size() - 1, 0);

    if (direct + delayed != sections || direct != sections - sections / 2 || direct > FourTimesOversampler::maxSteps)
        return false;

    coefficients = {};

    for (int i = 0; i < direct; ++i)
    {
        const auto alpha = structure.directPath.getObjectPointer (i)->coefficients[0];
        coefficients[static_cast<std::size_t> (i)][0] = alpha;
        coefficients[static_cast<std::size_t> (i)][1] = alpha;
    }

    for (int i = 0; i < delayed; ++i)
    {
        const auto alpha = structure.delayedPath.getObjectPointer (i + 1)->coefficients[0];
        coefficients[static_cast<std::size_t> (i)][2] = alpha;
        coefficients[static_cast<std::size_t> (i)][3] = alpha;
    }

    return true;
}

#if ZUNOR_EFFECT_LANES
using effectLanes::Lanes;
using effectLanes::LaneMasks;

inline Lanes load (const Group& group) noexcept
{
    Lanes v;
    std::memcpy (&v, group.data(), sizeof (v));
    return v;
}

inline void store (Group& group, Lanes v) noexcept
{
    std::memcpy (group.data(), &v, sizeof (v));
}

// Lanes 0 and 1 of a, then lanes 2 and 3 of b.
inline Lanes lowOfFirstHighOfSecond (Lanes a, Lanes b) noexcept
{
    return __builtin_shufflevector (a, b, 0, 1, 6, 7);
}

inline Lanes lowTwice (Lanes a) noexcept
{
    return __builtin_shufflevector (a, a, 0, 1, 0, 1);
}

inline Lanes highTwice (Lanes a) noexcept
{
    return __builtin_shufflevector (a, a, 2, 3, 2, 3);
}

inline Lanes pairTwice (const float* pair) noexcept
{
    return Lanes { pair[0], pair[1], pair[0], pair[1] };
}

// The JUCE guard against denormal states, applied after every stage call:
// anything not beyond 1e-8 either way (NaN included) becomes 0.
inline Lanes snapped (Lanes v) noexcept
{
    const auto keep = effectLanes::absLanes (v) > 1.0e-8f;
    return (Lanes) ((LaneMasks) v & keep);
}
#else
// The same on plain groups, a lane at a time.
struct Lanes
{
    Group values {};
};

inline Lanes load (const Group& group) noexcept { return { group }; }
inline void store (Group& group, const Lanes& v) noexcept { group = v.values; }

inline Lanes operator+ (Lanes a, const Lanes& b) noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
        a.values[c] += b.values[c];

    return a;
}

inline Lanes operator- (Lanes a, const Lanes& b) noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
        a.values[c] -= b.values[c];

    return a;
}

inline Lanes operator* (Lanes a, const Lanes& b) noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
        a.values[c] *= b.values[c];

    return a;
}

inline Lanes operator* (Lanes a, float b) noexcept
{
    for (auto& v : a.values)
        v *= b;

    return a;
}

inline Lanes lowOfFirstHighOfSecond (const Lanes& a, const Lanes& b) noexcept
{
    return { { a.values[0], a.values[1], b.values[2], b.values[3] } };
}

inline Lanes lowTwice (const Lanes& a) noexcept
{
    return { { a.values[0], a.values[1], a.values[0], a.values[1] } };
}

inline Lanes highTwice (const Lanes& a) noexcept
{
    return { { a.values[2], a.values[3], a.values[2], a.values[3] } };
}

inline Lanes pairTwice (const float* pair) noexcept
{
    return { { pair[0], pair[1], pair[0], pair[1] } };
}

inline Lanes snapped (Lanes v) noexcept
{
    for (auto& x : v.values)
        if (! (x < -1.0e-8f || x > 1.0e-8f))
            x = 0.0f;

    return v;
}
#endif

// A stage's coefficients and states of one direction, held in registers
// through a run of frames.
template <std::size_t steps>
struct Cascade
{
    Lanes coefficients[steps];
    Lanes states[steps];

    Cascade (const Steps& coefficientSteps, const Steps& stateSteps) noexcept
    {
        for (std::size_t n = 0; n < steps; ++n)
        {
            coefficients[n] = load (coefficientSteps[n]);
            states[n] = load (stateSteps[n]);
        }
    }

    void storeStates (Steps& stateSteps) const noexcept
    {
        for (std::size_t n = 0; n < steps; ++n)
            store (stateSteps[n], states[n]);
    }

    // Both paths' cascades of first-order allpasses, a step per section.
    // With `passLast` the delayed lanes skip the last step, keeping their
    // state at 0.
    template <bool passLast>
    Lanes run (Lanes input) noexcept
    {
        for (std::size_t n = 0; n < steps; ++n)
        {
            const auto alpha = coefficients[n];
            auto output = alpha * input + states[n];
            auto state = input - alpha * output;

            if (passLast && n + 1 == steps)
            {
                output = lowOfFirstHighOfSecond (output, input);
                state = lowOfFirstHighOfSecond (state, Lanes {});
            }

            states[n] = state;
            input = output;
        }

        return input;
    }

    void snap() noexcept
    {
        for (auto& state : states)
            state = snapped (state);
    }
};

// The way up of one stage: the direct path's output, then the delayed
// path's, which follow in time, for one input in both halves of `twice`.
template <std::size_t sections>
struct UpStage : Cascade<sections - sections / 2>
{
    explicit UpStage (const FourTimesOversampler::Stage& stage) noexcept
        : Cascade<sections - sections / 2> (stage.upCoefficients, stage.upStates)
    {
    }

    Lanes process (Lanes twice) noexcept { return this->template run<sections % 2 == 1> (twice); }
};

// The way down of one stage: two inputs in time order (the earlier in lanes
// 0 and 1) give the output in lanes 0 and 1.
template <std::size_t sections>
struct DownStage : Cascade<sections / 2>
{
    static_assert (sections % 2 == 0, "both paths down have the same length");
    Lanes delay;

    explicit DownStage (const FourTimesOversampler::Stage& stage) noexcept
        : Cascade<sections / 2> (stage.downCoefficients, stage.downStates), delay (load (stage.downDelay))
    {
    }

    void storeTo (FourTimesOversampler::Stage& stage) const noexcept
    {
        this->storeStates (stage.downStates);
        store (stage.downDelay, delay);
    }

    Lanes process (Lanes inputs) noexcept
    {
        const auto paths = this->template run<false> (inputs);
        const auto output = (delay + paths) * 0.5f;
        delay = highTwice (paths);
        return output;
    }
};
} // namespace

void FourTimesOversampler::prepare()
{
    ready = false;

    for (int s = 0; s < 2; ++s)
    {
        auto& stage = stages[static_cast<std::size_t> (s)];
        const auto design = halfBandDesign (s);

        if (! designHalfBand (stage.upCoefficients, design.upWidth, design.upStopDb, upSections[s])
            || ! designHalfBand (stage.downCoefficients, design.downWidth, design.downStopDb, downSections[s]))
            return;
    }

    ready = true;
    reset();
}

void FourTimesOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.upStates = {};
        stage.downStates = {};
        stage.downDelay = {};
    }
}

void FourTimesOversampler::up (const float* pair, Samples& samples) noexcept
{
    upRun (pair, &samples, 1);
}

void FourTimesOversampler::down (const Samples& samples, float* pair) noexcept
{
    downRun (&samples, pair, 1);
}

// Each stage snaps its states after every frame, as a JUCE stage does after every block.
void FourTimesOversampler::upRun (const float* pairs, Samples* samples, int frames) noexcept
{
    UpStage<upSections[0]> first (stages[0]);
    UpStage<upSections[1]> second (stages[1]);

    for (int f = 0; f < frames; ++f)
    {
        const auto twice = first.process (pairTwice (pairs + 2 * f));
        first.snap();
        auto& out = samples[f];
        store (out[0], second.process (lowTwice (twice)));
        store (out[1], second.process (highTwice (twice)));
        second.snap();
    }

    first.storeStates (stages[0].upStates);
    second.storeStates (stages[1].upStates);
}

void FourTimesOversampler::downRun (const Samples* samples, float* pairs, int frames) noexcept
{
    DownStage<downSections[1]> second (stages[1]);
    DownStage<downSections[0]> first (stages[0]);

    for (int f = 0; f < frames; ++f)
    {
        const auto earlier = second.process (load (samples[f][0]));
        const auto later = second.process (load (samples[f][1]));
        second.snap();
        const auto once = first.process (lowOfFirstHighOfSecond (earlier, lowTwice (later)));
        first.snap();
        Group out;
        store (out, once);
        pairs[2 * f] = out[0];
        pairs[2 * f + 1] = out[1];
    }

    second.storeTo (stages[1]);
    first.storeTo (stages[0]);
}
} // namespace zunor
